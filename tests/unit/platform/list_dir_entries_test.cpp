#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/entry.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::fs {
namespace {

using test::TempDir;
using test::write_file;

// One entry of each kind in `dir`, and the kind an lstat finds of each.
const std::map<std::string, EntryKind>& make_one_of_each(const std::filesystem::path& dir) {
  write_file(dir / "file.txt", "text");
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_symlink("file.txt", dir / "link");
  std::filesystem::create_symlink("sub", dir / "dir-link");
  std::filesystem::create_symlink("nowhere", dir / "dangling");
  EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  static const std::map<std::string, EntryKind> kinds = {
      {"file.txt", EntryKind::regular}, {"sub", EntryKind::directory}, {"link", EntryKind::link},
      {"dir-link", EntryKind::link},    {"dangling", EntryKind::link}, {"fifo", EntryKind::other}};
  return kinds;
}

// Entries looked at through the open directory are what an lstat of their
// full paths finds: links and special files as themselves.
TEST(ListDirEntriesTest, EachEntryIsWhatItsFullPathShows) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir");
  const std::map<std::string, EntryKind>& expected = make_one_of_each(tmp / "dir");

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
  for (const auto& [name, kind] : expected) {
    EXPECT_EQ(kind_of(name), kind) << name;
  }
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
  Result<std::vector<NamedEntry>> kinds = list_dir_kinds(tmp / "plain");
  ASSERT_FALSE(kinds);
  EXPECT_EQ(kinds.error().message(), names.error().message());
}

// The kinds a listing gives are what an lstat of each full path finds, in
// the order `list_dir` names them.
TEST(ListDirKindsTest, EachEntryHasTheKindItsFullPathShows) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir");
  const std::map<std::string, EntryKind>& expected = make_one_of_each(tmp / "dir");

  Result<std::vector<NamedEntry>> listed = list_dir_kinds(tmp / "dir");
  ASSERT_TRUE(listed) << listed.error().message();
  Result<std::vector<std::string>> names = list_dir(tmp / "dir");
  ASSERT_TRUE(names);
  ASSERT_EQ(listed->size(), names->size());
  for (std::size_t i = 0; i < names->size(); ++i) {
    const NamedEntry& entry = (*listed)[i];
    EXPECT_EQ(entry.name, (*names)[i]);
    EXPECT_FALSE(entry.error) << entry.name;
    ASSERT_TRUE(expected.contains(entry.name)) << entry.name;
    EXPECT_EQ(entry.kind, expected.at(entry.name)) << entry.name;
  }

  // A name cut at a NUL would list the folder above.
  const std::filesystem::path cut_path = (tmp / "dir").string() + '\0' + "sub";
  Result<std::vector<NamedEntry>> cut = list_dir_kinds(cut_path);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), list_dir(cut_path).error().message());
}

// A read's type is taken as it is; an entry the read gives no type is looked
// at through the open directory, a link as itself.
TEST(ListDirKindsTest, AnUntypedEntryIsAskedOfTheFileSystem) {
  TempDir tmp;
  make_one_of_each(tmp.path());
  const int fd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  struct Case {
    const char* name;
    unsigned char type;
    EntryKind kind;
    std::errc error;  // {} for none
  };
  const std::vector<Case> cases = {
      {"file.txt", DT_UNKNOWN, EntryKind::regular, {}},
      {"sub", DT_UNKNOWN, EntryKind::directory, {}},
      {"dir-link", DT_UNKNOWN, EntryKind::link, {}},
      {"dangling", DT_UNKNOWN, EntryKind::link, {}},
      {"fifo", DT_UNKNOWN, EntryKind::other, {}},
      {"gone", DT_UNKNOWN, EntryKind::missing, {}},
      {"file.txt/x", DT_UNKNOWN, EntryKind::missing, std::errc::not_a_directory},
      // Typed entries are not looked at: "gone" is whatever the read said.
      {"gone", DT_DIR, EntryKind::directory, {}},
      {"gone", DT_REG, EntryKind::regular, {}},
      {"gone", DT_LNK, EntryKind::link, {}},
      {"gone", DT_FIFO, EntryKind::other, {}},
      {"gone", DT_SOCK, EntryKind::other, {}},
      {"gone", DT_CHR, EntryKind::other, {}},
      {"gone", DT_BLK, EntryKind::other, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " typed " + std::to_string(c.type));
    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(listed_kind(fd, c.name, c.type, error), c.kind);
    EXPECT_EQ(error, c.error == std::errc{} ? std::error_code() : std::make_error_code(c.error));
  }
  ::close(fd);
}

}  // namespace
}  // namespace kivo::platform::fs
