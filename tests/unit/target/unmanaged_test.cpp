/*
 * Checks the test for whether something occupies a path, and the warnings given when unmanaged
 * content is in the way. The path checks run on real files in a temporary directory. The warnings
 * are collected in one list and then read back by position, so the order of the three calls
 * matters.
 */
#include "sync/unmanaged.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace kivo::sync {
namespace {

namespace fs = std::filesystem;

TEST(UnmanagedTest, ADanglingLinkExistsAMissingPathDoesNot) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  fs::create_directories(dir / "folder");
  // The link's target comes first. Nothing creates "nowhere", so the link dangles.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir / "folder"));
  // The link itself counts, though its target is missing. std::filesystem::exists follows links
  // and would answer false here.
  EXPECT_TRUE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "nowhere"));
  // Looking below a regular file must count as absent.
  EXPECT_FALSE(path_exists(dir / "file/below"));
}

TEST(UnmanagedTest, WarningsNameTheTargetTheItemAndTheCommand) {
  Diagnostics diagnostics;
  unmanaged_adopted_diagnostic(".codex", "agents/a.toml", diagnostics);
  unmanaged_collision(".pi", "agents/a.md", CollisionAdvice::Sync, diagnostics);
  unmanaged_collision(".pi", "agents/a.md", CollisionAdvice::Link, diagnostics);
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0], (Diagnostic{"target `.codex` item `agents/a.toml` existed but had no installed-content "
                                        "claim; adopting with `--force`: replaced with the package's copy, no "
                                        "backup kept",
                                        std::nullopt, "target-unmanaged-adopted", DiagnosticLevel::Warning,
                                        std::nullopt}));
  EXPECT_EQ(diagnostics[1].code, "target-unmanaged-collision");
  // Both collision warnings share this ending. Only the command before it differs, and the link
  // form also names the target.
  const std::string force = "; `--force` replaces it with the package's copy and keeps no backup";
  EXPECT_TRUE(diagnostics[1].message.ends_with("(preserved local content; run `kivo sync --force` to adopt)" + force));
  EXPECT_TRUE(
      diagnostics[2].message.ends_with("(preserved local content; run `kivo link .pi --force` to adopt)" + force));
  // The item a collision names, for the refusal that lists them.
  EXPECT_EQ(::kivo::target::collision_item(diagnostics[1]), "agents/a.md");
  // The adoption warning mentions an item too, but it is not a collision and so yields none.
  EXPECT_EQ(::kivo::target::collision_item(diagnostics[0]), std::nullopt);
}

}  // namespace
}  // namespace kivo::sync
