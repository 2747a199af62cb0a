#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/entry.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::fs {
namespace {

using test::TempDir;
using test::write_file;

// Entries looked at through the open directory are what an lstat of their
// full paths finds: links and special files as themselves.
TEST(ListDirEntriesTest, EachEntryIsWhatItsFullPathShows) {
  TempDir tmp;
  write_file(tmp / "dir/file.txt", "text");
  std::filesystem::create_directories(tmp / "dir/sub");
  std::filesystem::create_symlink("file.txt", tmp / "dir/link");
  std::filesystem::create_symlink("nowhere", tmp / "dir/dangling");
  ASSERT_EQ(::mkfifo((tmp / "dir/fifo").c_str(), 0600), 0);

  Result<std::vector<ListedEntry>> listed = list_dir_entries(tmp / "dir");
  ASSERT_TRUE(listed) << listed.error().message();
  Result<std::vector<std::string>> names = list_dir(tmp / "dir");
  ASSERT_TRUE(names);
  ASSERT_EQ(listed->size(), names->size());
  for (std::size_t i = 0; i < names->size(); ++i) {
    const ListedEntry& entry = (*listed)[i];
    EXPECT_EQ(entry.name, (*names)[i]);
    Result<EntryStat> got = listed_stat(entry, tmp / "dir" / entry.name);
    Result<EntryStat> want = lstat_listed(tmp / "dir" / entry.name);
    ASSERT_TRUE(got && want) << entry.name;
    EXPECT_EQ(got->kind, want->kind) << entry.name;
    EXPECT_EQ(got->inode, want->inode) << entry.name;
    EXPECT_EQ(got->size, want->size) << entry.name;
    EXPECT_EQ(got->mtime_ns, want->mtime_ns) << entry.name;
  }
  auto kind_of = [&](const std::string& name) {
    auto found = std::find_if(listed->begin(), listed->end(), [&](const ListedEntry& e) { return e.name == name; });
    return found == listed->end() ? EntryKind::missing : found->stat.kind;
  };
  EXPECT_EQ(kind_of("file.txt"), EntryKind::regular);
  EXPECT_EQ(kind_of("sub"), EntryKind::directory);
  EXPECT_EQ(kind_of("link"), EntryKind::link);
  EXPECT_EQ(kind_of("dangling"), EntryKind::link);
  EXPECT_EQ(kind_of("fifo"), EntryKind::other);
}

// An entry gone since the listing, and a folder that cannot be listed, fail
// as `lstat_listed` and `list_dir` do.
TEST(ListDirEntriesTest, FailuresReadAsBefore) {
  TempDir tmp;
  ListedEntry gone{"gone", {}, {}};
  Result<EntryStat> vanished = listed_stat(gone, tmp / "gone");
  Result<EntryStat> before = lstat_listed(tmp / "gone");
  ASSERT_FALSE(vanished);
  ASSERT_FALSE(before);
  EXPECT_EQ(vanished.error().message(), before.error().message());

  write_file(tmp / "plain", "x");
  Result<std::vector<ListedEntry>> listed = list_dir_entries(tmp / "plain");
  Result<std::vector<std::string>> names = list_dir(tmp / "plain");
  ASSERT_FALSE(listed);
  ASSERT_FALSE(names);
  EXPECT_EQ(listed.error().message(), names.error().message());
}

}  // namespace
}  // namespace kivo::platform::fs
