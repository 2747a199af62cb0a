/*
 * Checks three ways to put finished content in place: swapping it with an existing destination,
 * copying a source and then swapping, and publishing a cache directory once. The swap uses up its
 * source, while the copying install leaves it whole. The tests compare listings around the
 * destination, so a leftover backup or temporary fails them just as wrong content does. Failures
 * are provoked with a source that does not exist or a link that points nowhere.
 */
#include "platform/fs/replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::platform::fs {
namespace {

using test::names_in;
using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using Paths = std::vector<std::string>;

TEST(ReplaceWithBackupTest, MissingDestinationAndParentAreCreated) {
  TempDir tmp;
  write_file(tmp / "new/a.md", "a");
  ASSERT_TRUE(replace_with_backup(tmp / "new", tmp / "x/y/dest"));
  // `y/` was made on the way, and the source is gone because it was moved, not copied.
  EXPECT_EQ(tree_of(tmp / "x"), (Paths{"y/", "y/dest/", "y/dest/a.md"}));
  EXPECT_FALSE(std::filesystem::exists(tmp / "new"));
}

TEST(ReplaceWithBackupTest, ReadOnlyDestinationIsReplacedWithoutBackupLeft) {
  TempDir tmp;
  write_file(tmp / "new/a.md", "new");
  write_file(tmp / "t/dest/old/b.md", "old");
  ::chmod((tmp / "t/dest/old/b.md").c_str(), 0444);
  ::chmod((tmp / "t/dest/old").c_str(), 0555);
  ::chmod((tmp / "t/dest").c_str(), 0555);
  // Both the move aside and the removal of the old tree have to cope with the read-only modes set
  // above.
  Result<void> done = replace_with_backup(tmp / "new", tmp / "t/dest");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(tree_of(tmp / "t"), (Paths{"dest/", "dest/a.md"}));
}

TEST(ReplaceWithBackupTest, FilesAreSwappedToo) {
  TempDir tmp;
  write_file(tmp / "new.json", "new");
  write_file(tmp / "t/mcp.json", "old");
  // This is the very name backup_path gives for `mcp.json`. A leftover there must neither block
  // the swap nor survive it.
  write_file(tmp / "t/.mcp.json.old", "stale");
  ASSERT_TRUE(replace_with_backup(tmp / "new.json", tmp / "t/mcp.json"));
  EXPECT_EQ(names_in(tmp / "t"), Paths{"mcp.json"});
  EXPECT_EQ(read_file(tmp / "t/mcp.json"), "new");
}

TEST(ReplaceWithBackupTest, FailedFinalRenamePutsTheOldContentBack) {
  TempDir tmp;
  write_file(tmp / "t/dest/old.md", "old");
  // The source is gone by the time of the last rename.
  Result<void> done = replace_with_backup(tmp / "vanished", tmp / "t/dest");
  ASSERT_FALSE(done);
  const auto* io = done.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->operation, "rename source to destination");
  EXPECT_EQ(io->path, tmp / "vanished");
  // rfind with position 0 can match only at the start, so this is a prefix test; the path and the
  // cause follow.
  EXPECT_EQ(done.error().message().rfind("rename source to destination failed for ", 0), 0u);
  // An entry `.dest.old` in this listing would mean that the backup was not moved back.
  EXPECT_EQ(tree_of(tmp / "t"), (Paths{"dest/", "dest/old.md"}));
}

TEST(ReplaceWithBackupTest, BackupNameUsesTheFinalName) {
  // The backup stays in the destination's own directory, so moving it there and back is a rename
  // within one directory.
  EXPECT_EQ(backup_path("skills/review"), std::filesystem::path("skills/.review.old"));
  // In std::filesystem the filename of `skills/review/` is empty, so the trailing slash has to go
  // before the name is taken.
  EXPECT_EQ(backup_path("skills/review/"), std::filesystem::path("skills/.review.old"));
  // A bare name has no parent and gets `.` instead; path comparison goes by elements, so
  // `./.review.old` differs from `.review.old`.
  EXPECT_EQ(backup_path("review"), std::filesystem::path("./.review.old"));
}

TEST(InstallDirTest, CopiesAndSwapsLeavingNothingBeside) {
  TempDir tmp;
  write_file(tmp / "store/skill/SKILL.md", "s");
  write_file(tmp / "store/skill/kivo.toml", "kept: nothing is excluded here");
  write_file(tmp / "target/skills/skill/old.md", "old");
  ASSERT_TRUE(install_dir(tmp / "store/skill", tmp / "target/skills/skill"));
  EXPECT_EQ(tree_of(tmp / "target"), (Paths{"skills/", "skills/skill/", "skills/skill/SKILL.md",
                                            "skills/skill/kivo.toml"}));
  // The store keeps its copy, unlike the source of replace_with_backup.
  EXPECT_EQ(read_file(tmp / "store/skill/SKILL.md"), "s");
}

TEST(InstallDirTest, FailedCopyLeavesDestinationAndNoTemporary) {
  TempDir tmp;
  write_file(tmp / "store/skill/SKILL.md", "s");
  // This link makes the copy fail. The destination must then still hold its old tree, with no
  // half-made copy next to it.
  std::filesystem::create_symlink(tmp / "missing", tmp / "store/skill/dangling");
  write_file(tmp / "target/skill/old.md", "old");
  Result<void> done = install_dir(tmp / "store/skill", tmp / "target/skill");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().get_if<AppError::Io>()->detail,
            "broken symlink in source tree: " + (tmp / "store/skill/dangling").string());
  EXPECT_EQ(tree_of(tmp / "target"), (Paths{"skill/", "skill/old.md"}));
}

TEST(PublishCacheDirTest, FirstPublisherWins) {
  TempDir tmp;
  write_file(tmp / "cache/.tmpAAAAAA/x", "first");
  Result<bool> first = publish_cache_dir(tmp / "cache/.tmpAAAAAA", tmp / "cache/archives/entry");
  ASSERT_TRUE(first) << first.error().message();
  // The value tells whether the entry was already there: false for the first publisher, true for
  // the second. Neither case is an error.
  EXPECT_FALSE(*first);
  write_file(tmp / "cache/.tmpBBBBBB/x", "second");
  Result<bool> second = publish_cache_dir(tmp / "cache/.tmpBBBBBB", tmp / "cache/archives/entry");
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_EQ(read_file(tmp / "cache/archives/entry/x"), "first");
  // The first temporary became the entry and the losing one was deleted, so neither `.tmp` name is
  // left.
  EXPECT_EQ(names_in(tmp / "cache"), Paths{"archives"});
}

}  // namespace
}  // namespace kivo::platform::fs
