/*
 * Checks which retired flags of `kivo models list` are answered with a pointer to their
 * replacement, and which argument lists get no hint. Both tests hand removed_flag_hint a full
 * argument vector, program name first: one table pins the exact wording, the other the near
 * misses.
 */
#include "cli/removed_flag_hint.hpp"

#include <gtest/gtest.h>

namespace kivo::cli {
namespace {

const std::string k_filters = "move display filters to kivo.curated.toml; see `kivo models list --help`";

TEST(RemovedFlagHintTest, EachRemovedFlagHasItsHint) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"kivo", "models", "list", "--include", "x"}, k_filters},
      {{"kivo", "models", "list", "--include=x"}, k_filters},
      {{"kivo", "models", "list", "--exclude=a,b"}, k_filters},
      {{"kivo", "models", "list", "--providers"}, k_filters},
      {{"kivo", "models", "list", "--no-visibility"}, "use `kivo models list --all` to include hidden curated rows"},
      {{"kivo", "models", "list", "--unavailable"}, "use `kivo models list --all --live` to inspect eligibility"},
      {{"kivo", "models", "list", "--help", "--catalog"}, "use `kivo models catalog` for raw models.dev entries"},
      // The first matching argument decides, whatever its place.
      {{"kivo", "--catalog", "models", "list", "--include"}, "use `kivo models catalog` for raw models.dev entries"},
      {{"kivo", "--root", "/p", "models", "list", "--unavailable", "--include"},
       "use `kivo models list --all --live` to inspect eligibility"},
  };
  for (const auto& [args, hint] : cases) {
    // The flag at index 3 labels a failure. Each row needs at least four arguments, or this read
    // would run past the vector.
    EXPECT_EQ(removed_flag_hint(args), hint) << args[3];
  }
}

TEST(RemovedFlagHintTest, OnlyModelsFollowedByListEarnsOne) {
  // `models` and `list` must stand next to each other in lower case, and the flag must match
  // whole: `--includes` is no `--include`. The empty vector must be handled too.
  const std::vector<std::vector<std::string>> cases = {
      {"kivo", "list", "--include"},
      {"kivo", "models", "--include", "list"},
      {"kivo", "models", "aliases", "--include"},
      {"kivo", "Models", "list", "--include"},
      {"kivo", "models", "list", "--includes"},
      {"kivo", "models", "list", "--all"},
      {"kivo", "models", "list", "\xff--include"},
      {"kivo"},
      {},
  };
  for (const auto& args : cases) {
    EXPECT_FALSE(removed_flag_hint(args));
  }
}

}  // namespace
}  // namespace kivo::cli
