/*
 * Checks that removal deletes files, trees and links whatever their permission bits, and that it
 * stops at a link without touching what the link points to. The tests write their content first,
 * take permissions away with chmod, and then list, read back or compare modes to see what is left.
 * The last test tries the step that gives write permission back on its own.
 */
#include "platform/fs/remove.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::platform::fs {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(RemovePathTest, MissingPathIsSuccess) {
  TempDir tmp;
  // The parent is absent as well as the entry, and that too counts as removed.
  EXPECT_TRUE(remove_path(tmp / "nothing/here"));
}

TEST(RemovePathTest, RemovesReadOnlyFilesAndTrees) {
  TempDir tmp;
  write_file(tmp / "file.txt", "x");
  ::chmod((tmp / "file.txt").c_str(), 0444);
  // Modes are taken away only once both files exist, and from the inside out. Deleting an entry
  // needs write permission on its directory, so the 0555 and 0500 directories are what a plain
  // recursive delete would trip over.
  write_file(tmp / "tree/sub/a.txt", "a");
  write_file(tmp / "tree/b.txt", "b");
  ::chmod((tmp / "tree/sub/a.txt").c_str(), 0444);
  ::chmod((tmp / "tree/sub").c_str(), 0555);
  ::chmod((tmp / "tree").c_str(), 0500);
  ASSERT_TRUE(remove_path(tmp / "file.txt"));
  Result<void> done = remove_path(tmp / "tree");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(test::names_in(tmp.path()).empty());
}

TEST(RemovePathTest, LinksAreRemovedNotTheirTargets) {
  TempDir tmp;
  write_file(tmp / "target.txt", "keep");
  write_file(tmp / "target-dir/inner.txt", "keep");
  ::chmod((tmp / "target-dir").c_str(), 0555);
  std::filesystem::create_symlink(tmp / "target.txt", tmp / "file-link");
  std::filesystem::create_directory_symlink(tmp / "target-dir", tmp / "dir-link");
  std::filesystem::create_symlink(tmp / "missing", tmp / "dangling");
  for (const char* link : {"file-link", "dir-link", "dangling"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(remove_path(tmp / link));
    // symlink_status looks at the link itself. A plain exists() follows it and would call the
    // dangling link gone even if it were still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp / link)));
  }
  EXPECT_EQ(read_file(tmp / "target.txt"), "keep");
  EXPECT_EQ(read_file(tmp / "target-dir/inner.txt"), "keep");
  // Never chmod through a link.
  EXPECT_EQ(test::mode_of(tmp / "target-dir"), 0555u);
}

TEST(RemovePathTest, LinkInsideATreeIsRemovedWithoutFollowingIt) {
  TempDir tmp;
  write_file(tmp / "outside/keep.txt", "keep");
  ::chmod((tmp / "outside/keep.txt").c_str(), 0444);
  write_file(tmp / "tree/a.txt", "a");
  std::filesystem::create_directory_symlink(tmp / "outside", tmp / "tree/link");
  ASSERT_TRUE(remove_path(tmp / "tree"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "tree"));
  EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "keep");
  // The unchanged mode shows that no chmod went through the link, which the content alone would
  // not tell.
  EXPECT_EQ(test::mode_of(tmp / "outside/keep.txt"), 0444u);
}

TEST(ClearReadonlyRecursiveTest, OpensUpFilesAndDirectories) {
  TempDir tmp;
  write_file(tmp / "tree/sub/a.txt", "a");
  ::chmod((tmp / "tree/sub/a.txt").c_str(), 0444);
  ::chmod((tmp / "tree/sub").c_str(), 0555);
  ASSERT_TRUE(clear_readonly_recursive(tmp / "tree"));
  // Owner write is added and the other bits stay: 0444 becomes 0644 and 0555 becomes 0755.
  EXPECT_EQ(test::mode_of(tmp / "tree/sub/a.txt"), 0644u);
  EXPECT_EQ(test::mode_of(tmp / "tree/sub"), 0755u);
}

}  // namespace
}  // namespace kivo::platform::fs
