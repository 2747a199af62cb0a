/*
 * Covers folder trees held as a PathTree, which maps each relative path to a file's checksum, or
 * to no value for a directory. tree_snapshot builds one from disk, tree_snapshot_digest goes
 * straight from disk to a digest, and same_tree compares two folders. The snapshots have three
 * outcomes the tests keep apart: a value, success without a value when the root is no plain
 * directory tree, and an error for a name with a line break.
 */
#include "platform/fs/path_tree.hpp"

#include <gtest/gtest.h>

#include "hash/sha256.hpp"
#include "hash/tree_snapshot.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::fs {
namespace {

using test::TempDir;
using test::write_file;

TEST(PathTreeTest, InsertAddsEveryMissingAncestor) {
  PathTree tree;
  path_tree_insert(tree, "a/b/c.md", "sha256:1");
  path_tree_insert(tree, "a/d.md", "sha256:2");
  path_tree_insert(tree, "a/b/c.md", "sha256:3");
  // Inserting "a/b/c.md" again replaced its checksum, "sha256:1" by "sha256:3", and left the
  // ancestors as they were.
  PathTree expected = {{"a", std::nullopt}, {"a/b", std::nullopt}, {"a/b/c.md", "sha256:3"}, {"a/d.md", "sha256:2"}};
  EXPECT_EQ(tree, expected);
}

TEST(PathTreeTest, SnapshotRecordsFilesWithChecksumsAndEveryDirectory) {
  TempDir tmp;
  write_file(tmp / "d/SKILL.md", "s");
  write_file(tmp / "d/ref/x.md", "x");
  std::filesystem::create_directories(tmp / "d/empty");
  Result<std::optional<PathTree>> tree = tree_snapshot(tmp / "d");
  ASSERT_TRUE(tree) << tree.error().message();
  ASSERT_TRUE(tree->has_value());
  // Paths are relative to the snapshot's root, which has no entry of its own. `empty` is listed
  // although no file lies below it.
  PathTree expected = {{"SKILL.md", *hash::sha256_hex("s")},
                       {"empty", std::nullopt},
                       {"ref", std::nullopt},
                       {"ref/x.md", *hash::sha256_hex("x")}};
  EXPECT_EQ(**tree, expected);
}

// The digest taken without keeping the tree is that of the tree: its paths
// in byte order ("a-b" before "a/x"), not in the order the walk meets them.
TEST(PathTreeTest, TheDigestOfASnapshotIsThatOfItsTree) {
  TempDir tmp;
  write_file(tmp / "d/a/x.md", "x");
  // '-' is byte 0x2D and '/' is 0x2F, so "a-b" sorts between "a" and "a/x.md", while a walk that
  // finishes `a` first would meet it last.
  write_file(tmp / "d/a-b", "ab");
  write_file(tmp / "d/a/deep/y.md", "y");
  std::filesystem::create_directories(tmp / "d/a/empty");
  write_file(tmp / "other/a/x.md", "x");
  for (const char* name : {"d", "other"}) {
    SCOPED_TRACE(name);
    Result<std::optional<PathTree>> tree = tree_snapshot(tmp / name);
    // Both layers are checked, the result and then the optional, because `**tree` below needs both
    // to hold a value.
    ASSERT_TRUE(tree && *tree);
    Result<std::optional<hash::Digest>> digest = hash::tree_snapshot_digest(tmp / name);
    ASSERT_TRUE(digest && *digest);
    EXPECT_EQ(**digest, *hash::path_tree_digest(**tree));
  }
  EXPECT_NE(**hash::tree_snapshot_digest(tmp / "d"), **hash::tree_snapshot_digest(tmp / "other"));
  // A root named with its trailing separator is the same tree; a name that
  // is no UTF-8 is read under its own bytes, and listed as the tree lists it.
  EXPECT_EQ(**hash::tree_snapshot_digest(std::filesystem::path((tmp / "d").string() + "/")),
            **hash::tree_snapshot_digest(tmp / "d"));
  write_file(tmp / "bytes/sub/\xff.md", "raw");
  Result<std::optional<PathTree>> raw_tree = tree_snapshot(tmp / "bytes");
  ASSERT_TRUE(raw_tree && *raw_tree) << (raw_tree ? "" : raw_tree.error().message());
  // The two entries are the folder `sub` and the file in it.
  EXPECT_EQ((*raw_tree)->size(), 2U);
  Result<std::optional<hash::Digest>> raw_digest = hash::tree_snapshot_digest(tmp / "bytes");
  ASSERT_TRUE(raw_digest && *raw_digest);
  EXPECT_EQ(**raw_digest, *hash::path_tree_digest(**raw_tree));

  // From here on `other` holds a link and has no digest, so this must follow the comparisons that
  // use it. The loop then covers a file as root, a tree with a link and a missing path: each
  // succeeds without a value.
  std::filesystem::create_symlink(tmp / "d/a-b", tmp / "other/l");
  for (const char* name : {"d/a-b", "other", "missing"}) {
    SCOPED_TRACE(name);
    Result<std::optional<hash::Digest>> digest = hash::tree_snapshot_digest(tmp / name);
    ASSERT_TRUE(digest);
    EXPECT_FALSE(digest->has_value());
  }
  // The line break turns the outcome from "no value" into an error. It comes last because `d` has
  // no digest afterwards.
  write_file(tmp / "d/a/b\nc", "x");
  EXPECT_FALSE(hash::tree_snapshot_digest(tmp / "d"));
}

TEST(PathTreeTest, OnlyPlainDirectoryTreesHaveASnapshot) {
  TempDir tmp;
  write_file(tmp / "file", "f");
  write_file(tmp / "linked/a.md", "a");
  // One link inside is enough to deny the whole of `linked` a snapshot; `dir-link` tests a root
  // that is itself a link.
  std::filesystem::create_symlink(tmp / "file", tmp / "linked/l");
  std::filesystem::create_directory_symlink(tmp / "linked", tmp / "dir-link");
  for (const char* name : {"file", "linked", "dir-link", "missing"}) {
    SCOPED_TRACE(name);
    Result<std::optional<PathTree>> tree = tree_snapshot(tmp / name);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->has_value());
  }
}

TEST(PathTreeTest, NamesWithLineBreaksHaveNoSnapshot) {
  TempDir tmp;
  for (const char* name : {"a\nb", "a\rb"}) {
    // Clears the name from the pass before, which would otherwise still be in the folder and could
    // be the one reported.
    std::filesystem::remove_all(tmp / "d");
    write_file(tmp / "d" / name, "x");
    Result<std::optional<PathTree>> tree = tree_snapshot(tmp / "d");
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().get_if<AppError::Io>()->detail, "unsupported filesystem entry: " + (tmp / "d" / name).string());
  }
}

TEST(SameTreeTest, ComparesFilesContentAndEmptyDirectories) {
  TempDir tmp;
  // All four start out equal; `c` then gains only an empty folder and `d` only a changed file, so
  // each unequal pair has a single cause.
  for (const char* side : {"a", "b", "c", "d"}) {
    write_file(tmp / side / "SKILL.md", "s");
    write_file(tmp / side / "ref/x.md", "x");
  }
  std::filesystem::create_directories(tmp / "c/extra");
  write_file(tmp / "d/ref/x.md", "changed");
  std::filesystem::create_symlink(tmp / "a/SKILL.md", tmp / "link-tree-file");
  write_file(tmp / "e/SKILL.md", "s");
  write_file(tmp / "e/ref/x.md", "x");
  std::filesystem::create_symlink("SKILL.md", tmp / "e/alias");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // `e` holds a link, so it does not even equal itself. A missing side gives false, not an error.
  for (const Case& c : {Case{"a", "b", true}, Case{"a", "c", false}, Case{"a", "d", false}, Case{"a", "e", false},
                        Case{"e", "e", false}, Case{"a", "missing", false}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Result<bool> same = same_tree(tmp / c.a, tmp / c.b);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(*same, c.same);
  }
}

}  // namespace
}  // namespace kivo::platform::fs
