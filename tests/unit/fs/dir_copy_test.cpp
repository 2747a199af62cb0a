/*
 * Checks two ways of copying a tree: copy_dir_recursive fills a folder that already exists, and
 * replace_dir_atomic puts a finished copy in the place of the destination. Both take a list of
 * names to leave out, matched against the first path component below the root. While replacing,
 * the old folder may be set aside beside the destination under a hidden name, `.review.old` for
 * `review`. Most tests therefore list the parent folder or the whole tree, where a leftover would
 * show. If the copy fails, the old destination has to remain.
 */
#include "fs/dir_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::fs {
namespace {

using test::names_in;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using Paths = std::vector<std::string>;

TEST(ReplaceDirAtomicTest, ProtectedNamesAreLeftOutOnlyAtTheTop) {
  TempDir tmp;
  write_file(tmp / "src/SKILL.md", "skill");
  write_file(tmp / "src/.git/HEAD", "ref");
  write_file(tmp / "src/kivo.toml", "[package]");
  write_file(tmp / "src/.gitignore", "x");
  write_file(tmp / "src/docs/kivo.toml", "nested");
  write_file(tmp / "src/docs/.git/config", "nested");
  // The parents out/skills do not exist yet and are created on the way. Of the same names, the
  // top-level ones are dropped and those under docs are copied.
  ASSERT_TRUE(replace_dir_atomic(tmp / "src", tmp / "out/skills/review", k_protected_project_names));
  EXPECT_EQ(tree_of(tmp / "out/skills/review"),
            (Paths{"SKILL.md", "docs/", "docs/.git/", "docs/.git/config", "docs/kivo.toml"}));
  EXPECT_EQ(names_in(tmp / "out/skills"), Paths{"review"});
}

TEST(ReplaceDirAtomicTest, ReplacesAnExistingDirectoryAndLeavesNoBackupOrTemporary) {
  TempDir tmp;
  write_file(tmp / "src/new.md", "new");
  write_file(tmp / "skills/review/old.md", "old");
  ASSERT_TRUE(replace_dir_atomic(tmp / "src", tmp / "skills/review", {}));
  // old.md is gone: the destination is replaced, not merged with the source.
  EXPECT_EQ(tree_of(tmp / "skills"), (Paths{"review/", "review/new.md"}));
}

TEST(ReplaceDirAtomicTest, StaleBackupIsRemovedAsWhatItIs) {
  TempDir tmp;
  write_file(tmp / "src/a.md", "a");
  write_file(tmp / "skills/review/a.md", "old");
  // This is the name a backup of `review` would take, so a folder left there has to be cleared out
  // of the way.
  write_file(tmp / "skills/.review.old/left.md", "stale");
  ASSERT_TRUE(replace_dir_atomic(tmp / "src", tmp / "skills/review", {}));
  EXPECT_EQ(tree_of(tmp / "skills"), (Paths{"review/", "review/a.md"}));

  // A stale backup that is a link: the link goes, what it points at stays.
  write_file(tmp / "elsewhere/precious.md", "keep");
  // Removing the backup must delete the link itself. A removal that followed it would empty the
  // folder it points at.
  std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "skills/.review.old");
  ASSERT_TRUE(replace_dir_atomic(tmp / "src", tmp / "skills/review", {}));
  EXPECT_EQ(tree_of(tmp / "skills"), (Paths{"review/", "review/a.md"}));
  EXPECT_EQ(read_file(tmp / "elsewhere/precious.md"), "keep");
}

// An empty source is no error, and the destination ends up present and empty instead of missing.
TEST(ReplaceDirAtomicTest, EmptySourceGivesAnEmptyDirectory) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "src");
  write_file(tmp / "dest/old.md", "old");
  ASSERT_TRUE(replace_dir_atomic(tmp / "src", tmp / "dest", {}));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "dest"));
  EXPECT_TRUE(names_in(tmp / "dest").empty());
  EXPECT_EQ(names_in(tmp.path()), (Paths{"dest", "src"}));
}

TEST(ReplaceDirAtomicTest, FailedCopyLeavesTheDestinationAndNoTemporary) {
  TempDir tmp;
  write_file(tmp / "secret.txt", "outside");
  write_file(tmp / "src/a.md", "a");
  // A link in the source makes the copy fail; it is neither followed nor recreated, so the bytes
  // of secret.txt do not reach the destination. a.md may or may not have been copied by then, as
  // directory order is not fixed, and the partial copy must vanish either way.
  std::filesystem::create_symlink(tmp / "secret.txt", tmp / "src/leak.txt");
  write_file(tmp / "skills/review/old.md", "old");
  Result<void> done = replace_dir_atomic(tmp / "src", tmp / "skills/review", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().get_if<AppError::Io>()->detail,
            "unsupported filesystem entry: " + (tmp / "src/leak.txt").string());
  EXPECT_EQ(tree_of(tmp / "skills"), (Paths{"review/", "review/old.md"}));
}

TEST(CopyDirRecursiveTest, ExclusionsMatchTheFirstComponentBelowTheRoot) {
  TempDir tmp;
  write_file(tmp / "root/docs/a.md", "a");
  write_file(tmp / "root/docs/.git/x", "x");
  write_file(tmp / "root/.git/y", "y");
  // The destination folders are made beforehand, since copy_dir_recursive is given existing ones
  // throughout these tests.
  std::filesystem::create_directories(tmp / "out1");
  std::filesystem::create_directories(tmp / "out2");
  static constexpr std::array<std::string_view, 2> k_excluded = {"docs", ".git"};
  // Below the root the first component is "docs": all of it is excluded.
  ASSERT_TRUE(copy_dir_recursive(tmp / "root/docs", tmp / "out1", tmp / "root", k_excluded));
  EXPECT_TRUE(names_in(tmp / "out1").empty());
  // Copying the root itself, only top-level names match.
  static constexpr std::array<std::string_view, 1> k_git = {".git"};
  ASSERT_TRUE(copy_dir_recursive(tmp / "root", tmp / "out2", tmp / "root", k_git));
  // docs/.git stays because its first component is "docs"; only the .git directly below the root
  // matches.
  EXPECT_EQ(tree_of(tmp / "out2"), (Paths{"docs/", "docs/.git/", "docs/.git/x", "docs/a.md"}));
}

TEST(CopyDirRecursiveTest, FilesKeepTheirPermissionBits) {
  TempDir tmp;
  write_file(tmp / "src/hooks/run.sh", "#!/bin/sh\n");
  write_file(tmp / "src/data.txt", "d");
  ::chmod((tmp / "src/hooks/run.sh").c_str(), 0755);
  ::chmod((tmp / "src/data.txt").c_str(), 0640);
  std::filesystem::create_directories(tmp / "out");
  ASSERT_TRUE(copy_dir_recursive(tmp / "src", tmp / "out", tmp / "src", {}));
  // The two modes differ, so one default mode for all copied files could not satisfy both checks.
  EXPECT_EQ(test::mode_of(tmp / "out/hooks/run.sh"), 0755u);
  EXPECT_EQ(test::mode_of(tmp / "out/data.txt"), 0640u);
}

}  // namespace
}  // namespace kivo::fs
