/*
 * Pins down three small results of the sync and upgrade commands: the path text that gets stored
 * for a typed path, the exit code for a report, and the lines that tell of changed constraints.
 * Only the path tests touch the disk, because telling whether two spellings name the same
 * directory needs real directories and links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/sync_command.hpp"
#include "cli/commands/upgrade.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli::sync_command {
namespace {

namespace stdfs = std::filesystem;

TEST(StoredPath, RelativePathsTypedBelowTheRootAreReadFromTheRoot) {
  test::TempDir dir;
  // The temporary directory may itself be reached through a link; resolving it first leaves only
  // the links a test makes.
  stdfs::path base = stdfs::canonical(dir.path());
  stdfs::path root = base / "proj";
  stdfs::create_directories(root / "a/b");
  struct Case {
    stdfs::path cwd;
    std::string typed;
    std::string stored;
  };
  // Typed text is kept untouched when the working directory is the root, even `./x/../y`.
  // Elsewhere it is resolved and rewritten relative to the root: from `a/b`, `../../..` is the
  // root's parent and is stored as `..`. Absolute paths stay absolute.
  const std::vector<Case> cases = {
      {root, "../dir", "../dir"},
      {root, "./x/../y", "./x/../y"},
      {root / "a", "../dir", "dir"},
      {root / "a", "x", "a/x"},
      {root / "a/b", "../../..", ".."},
      {root / "a/b", "../../../other/pkg", "../other/pkg"},
      {root / "a", ".", "a"},
      {root / "a", "..", "."},
      {root / "a", "/abs/x", "/abs/x"},
      // `--root` names the project from elsewhere.
      {base, "pkg", "../pkg"},
      // The same directory spelt another way is still the root.
      {root / "a/..", "../dir", "../dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_stored_path(c.typed, root, c.cwd).string(), c.stored) << c.cwd << " " << c.typed;
  }
}

TEST(StoredPath, ALinkedSpellingOfTheRootIsTheRoot) {
  test::TempDir dir;
  stdfs::path base = stdfs::canonical(dir.path());
  stdfs::create_directories(base / "proj/sub");
  stdfs::create_directory_symlink(base / "proj", base / "alias");
  EXPECT_EQ(as_stored_path("../dir", base / "proj", base / "alias").string(), "../dir");
  // Here the root is the linked spelling and the working directory the real one; comparing the
  // texts alone would miss that `sub` lies below the root.
  EXPECT_EQ(as_stored_path("x", base / "alias", base / "proj/sub").string(), "sub/x");
}

TEST(SyncCommandExit, HaltThenFailedTargetThenSuccess) {
  sync::SyncReport clean;
  clean.targets.push_back({".claude", {}, {}, {}, 3, 0});
  sync::SyncReport failed = clean;
  failed.targets.push_back({".codex", {"write skills/x: denied"}, {}, {}, 0, 0});
  // Each report extends the one before, so the halted one still holds the failed target. Exit code
  // 2 therefore shows that a halt outranks the 1 of a failed target.
  sync::SyncReport halted = failed;
  halted.recovery_halt = sync::SyncHalt{{"persisted config mutation"}, {}, "then run `kivo sync`"};
  EXPECT_EQ(exit_code(sync::SyncReport{}), 0);
  EXPECT_EQ(exit_code(clean), 0);
  EXPECT_EQ(exit_code(failed), 1);
  EXPECT_EQ(exit_code(halted), 2);
}

TEST(UpgradeBumpLines, OnePerRewrittenConstraint) {
  std::vector<sync::UpsertOutcome> upserts;
  upserts.push_back({"pkg", "^1.2", "v2.0.0", {}, config::FilterConfig{}, true});
  upserts.push_back({"tools", "~0.3", "v0.5.1", {}, config::FilterConfig{}, true});
  EXPECT_EQ(upgrade::bumped_text(upserts),
            "  bumped dependency `pkg`: ^1.2 -> v2.0.0\n"
            "  bumped dependency `tools`: ~0.3 -> v0.5.1\n");
  // With nothing rewritten there is no output, not even a blank line.
  EXPECT_EQ(upgrade::bumped_text({}), "");
}

}  // namespace
}  // namespace kivo::cli::sync_command
