#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/link.hpp"
#include "cli/commands/unlink.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::cli {
namespace {

using test::TempDir;
using test::tree_of;
using test::write_file;

TEST(LinkTargetNames, NormalisedAsTheManifestReadsTargets) {
  struct Case {
    std::string name;
    std::string target;
    std::optional<types::Harness> harness;
  };
  const std::vector<Case> cases = {
      {"claude", ".claude", types::Harness::Claude}, {".CODEX", ".codex", types::Harness::Codex},
      {" pi ", ".pi", types::Harness::Pi},            {"opencode/", ".opencode", types::Harness::Opencode},
      {"foo", ".foo", std::nullopt},                  {".foo", ".foo", std::nullopt},
      {"..foo", "..foo", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link::TargetName name = link::target_harness_name(c.name);
    EXPECT_EQ(name.target, c.target);
    EXPECT_EQ(name.harness, c.harness);
  }
}

TEST(LinkTargetNames, ValidationKeepsTheCleanedName) {
  for (const auto& [typed, cleaned] : std::vector<std::pair<std::string, std::string>>{
           {".claude//", ".claude"}, {"codex\\\\", "codex"}, {"my-tools\\/", "my-tools"}, {" pi", " pi"}}) {
    Result<std::string> result = link::validate_target_name(typed);
    ASSERT_TRUE(result) << typed;
    EXPECT_EQ(*result, cleaned);
  }
  // '/' is cut before '\', so a '/' left before the cut '\' is inside.
  Result<std::string> inner = link::validate_target_name("a/\\");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message(), "link error: a/\\: target must be a directory name, not a path");
}

TEST(UnlinkPrune, EmptyFoldersGoUpToTheRootAndNoFurther) {
  TempDir dir;
  const std::filesystem::path root = dir / "proj/.codex";
  std::filesystem::create_directories(root / "skills/a/b");
  write_file(root / "keep.txt", "x");

  // `a/b` and `a` are empty, `skills` too once they went; the root holds a file.
  Result<bool> kept = unlink::prune_empty_dirs(root / "skills/a/b", root);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ(tree_of(dir / "proj"), (std::vector<std::string>{".codex/", ".codex/keep.txt"}));

  // A missing start is passed over; the emptied root goes, its parent stays.
  std::filesystem::remove(root / "keep.txt");
  Result<bool> gone = unlink::prune_empty_dirs(root / "skills/missing", root);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "proj"));
  EXPECT_FALSE(std::filesystem::exists(root));

  // A file stops the walk; so does a link to an empty folder, never followed.
  std::filesystem::create_directories(dir / "empty");
  std::filesystem::create_directories(root);
  write_file(root / "file", "x");
  std::filesystem::create_directory_symlink(dir / "empty", root / "link");
  for (const char* start : {"file", "link"}) {
    Result<bool> stopped = unlink::prune_empty_dirs(root / start, root);
    ASSERT_TRUE(stopped) << start;
    EXPECT_FALSE(*stopped) << start;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "empty"));
  EXPECT_TRUE(std::filesystem::is_symlink(root / "link"));

  // A start outside the root touches nothing.
  std::filesystem::create_directories(dir / "other/empty");
  Result<bool> outside = unlink::prune_empty_dirs(dir / "other/empty", root);
  ASSERT_TRUE(outside);
  EXPECT_FALSE(*outside);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "other/empty"));
}

}  // namespace
}  // namespace kivo::cli
