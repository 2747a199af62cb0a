/*
 * Scans the raw arguments, without the grammar, for a flag from a fixed list, and answers with
 * advice only when the words `models list` also occur side by side.
 */
#include "cli/removed_flag_hint.hpp"

#include <array>
#include <string_view>

#include "models/catalog_host.hpp"

namespace kivo::cli {
namespace {

// Tested in this order against every argument.
constexpr std::array<std::string_view, 6> k_removed_flags = {"--include",       "--exclude", "--providers",
                                                             "--no-visibility", "--catalog", "--unavailable"};

bool names_flag(std::string_view arg, std::string_view flag) {
  // `substr` clamps to the argument's length, so a shorter argument simply compares unequal.
  if (arg.substr(0, flag.size()) != flag) {
    return false;
  }
  // The name must end here or be followed by '=': "--catalog=x" matches "--catalog", "--catalogs"
  // does not.
  return arg.size() == flag.size() || arg[flag.size()] == '=';
}

std::string hint_for(std::string_view flag) {
  if (flag == "--no-visibility") {
    return "use `kivo models list --all` to include hidden curated rows";
  }
  if (flag == "--unavailable") {
    return "use `kivo models list --all --live` to inspect eligibility";
  }
  if (flag == "--catalog") {
    return "use `kivo models catalog` for raw " + std::string(kivo::models::k_catalog_host) + " entries";
  }
  return "move display filters to kivo.curated.toml; see `kivo models list --help`";
}

}  // namespace

std::optional<std::string> removed_flag_hint(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    return std::nullopt;
  }
  bool models_list = false;
  // Only adjacent words count, so `models --json list` gets no hint.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "models" && args[i + 1] == "list") {
      models_list = true;
      break;
    }
  }
  if (!models_list) {
    return std::nullopt;
  }
  // Arguments form the outer loop, so the flag that comes first on the command line picks the
  // hint.
  for (const std::string& arg : args) {
    for (std::string_view flag : k_removed_flags) {
      if (names_flag(arg, flag)) {
        return hint_for(flag);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kivo::cli
