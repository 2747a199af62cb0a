/*
 * Packs lists of tar members into gzipped archives, unpacks them below a temporary directory and
 * checks the tree, contents, modes or the exact error. Links, special entries and `.git` folders
 * are passed over while the call succeeds; bad paths, sparse files and exceeded limits end it with
 * an error. Most tests go through the fixture's `extract`, which uses the default limits; the
 * tests of limits and of bytes that are no archive call `extract_tar_gz` directly.
 */
#include "source/tar_gz.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::source {
namespace {

using test::TarMember;
using test::TempDir;

// The target folder lies one level below the temporary directory, so an entry that climbed out by
// one `..` would land at `tmp / "x"`, where a test can look for it.
class TarGzTest : public ::testing::Test {
 protected:
  Result<void> extract(const std::vector<TarMember>& members) {
    return extract_tar_gz(test::tar_gz(members), tmp / "out");
  }
  std::filesystem::path out() const { return tmp / "out"; }

  void SetUp() override { std::filesystem::create_directories(out()); }
  TempDir tmp;
};

TEST_F(TarGzTest, DropsTheTopFolderAndKeepsTheTree) {
  ASSERT_TRUE(extract({
      {"repo-123/", '5'},
      {"repo-123/README.md", '0', "readme"},
      {"repo-123/skills/review/", '5'},
      {"repo-123/skills/review/SKILL.md", '0', "skill"},
      {"repo-123/./agents/a.md", '0', "agent"},
      {"repo-123/empty/", '5'},
      {"top-level-file", '0', "dropped"},
  }));
  // Each path loses its first part, and `./` vanishes: `repo-123/./agents/a.md` becomes
  // `agents/a.md`. `agents/` is expected although the archive has no entry for it, and
  // `top-level-file` is dropped since nothing is left without its only part.
  std::vector<std::string> expected = {"README.md", "agents/",  "agents/a.md", "empty/", "skills/",
                                       "skills/review/", "skills/review/SKILL.md"};
  EXPECT_EQ(test::tree_of(out()), expected);
  EXPECT_EQ(test::read_file(out() / "skills/review/SKILL.md"), "skill");
}

TEST_F(TarGzTest, RefusesParentTraversalAndAbsolutePaths) {
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {"top/../x", "invalid request: archive entry attempts parent traversal: top/../x"},
      {"top/a/../../x", "invalid request: archive entry attempts parent traversal: top/a/../../x"},
      {"/etc/kivo-test", "invalid request: archive entry contains absolute path: /etc/kivo-test"},
  };
  for (const Case& c : cases) {
    Result<void> done = extract({{"top/first.txt", '0', "written"}, {c.path, '0', "bad"}});
    ASSERT_FALSE(done) << c.path;
    EXPECT_EQ(done.error().message(), c.message);
    // What was unpacked before the bad entry stays on disk, so an error can leave a partly filled
    // folder behind.
    EXPECT_TRUE(std::filesystem::exists(out() / "first.txt"));
  }
  // With `top` removed, both `../x` and `a/../../x` would resolve from `out` to this place.
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
  EXPECT_FALSE(std::filesystem::exists("/etc/kivo-test"));
}

TEST_F(TarGzTest, LinksAndSpecialEntriesWriteNothing) {
  // In tar, type 2 is a symbolic link, 1 a hard link and 6 a FIFO. The call must succeed even for
  // `top/../hard-escape`, whose path would be refused for a regular file, so the type decides
  // before the path does.
  ASSERT_TRUE(extract({
      {"top/outside", '2', "", 0777, "../../../etc"},
      {"top/abs", '2', "", 0777, "/etc/passwd"},
      {"top/hard", '1', "", 0644, "top/real.txt"},
      {"top/../hard-escape", '1', "", 0644, "/etc/passwd"},
      {"top/fifo", '6'},
      {"top/real.txt", '0', "real"},
  }));
  EXPECT_EQ(test::tree_of(out()), std::vector<std::string>{"real.txt"});
}

TEST_F(TarGzTest, KeepsExecutableBitsUnderTheUmask) {
  // The umask belongs to the whole process: it is fixed here so the expected modes don't depend on
  // the caller's, and put back before the first assertion that can leave the test.
  mode_t old = ::umask(022);
  Result<void> done = extract({
      {"top/hooks/run.sh", '0', "#!/bin/sh\n", 0777},
      {"top/notes.txt", '0', "text", 0666},
      {"top/setuid", '0', "x", 04755},
  });
  ::umask(old);
  ASSERT_TRUE(done) << done.error().message();
  auto mode = [&](const char* rel) { return std::filesystem::status(out() / rel).permissions(); };
  using std::filesystem::perms;
  // Umask 022 takes write from group and others, so 0777 becomes 0755 and 0666 becomes 0644; 04755
  // also loses its setuid bit.
  EXPECT_EQ(mode("hooks/run.sh"), perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                      perms::others_exec);
  EXPECT_EQ(mode("notes.txt"), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(mode("setuid"), perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                perms::others_exec);
}

TEST_F(TarGzTest, ALaterEntryOfTheSamePathReplacesTheContent) {
  // The second text is shorter, so a file opened without truncation would still end in the tail of
  // the first.
  ASSERT_TRUE(extract({{"top/a.txt", '0', "a much longer first text"}, {"top/a.txt", '0', "second"}}));
  EXPECT_EQ(test::read_file(out() / "a.txt"), "second");
}

TEST_F(TarGzTest, LargeFilesAreCopiedWhole) {
  std::string big(300000, 'k');
  // One odd byte makes a lost or misplaced block visible. 300000 is no multiple of tar's 512-byte
  // blocks, so the padding after the last 480 bytes must not reach the file either.
  big[123456] = 'v';
  ASSERT_TRUE(extract({{"top/big.bin", '0', big}}));
  EXPECT_EQ(test::read_file(out() / "big.bin"), big);
}

// Archives that are small to download but large to unpack.
TEST_F(TarGzTest, RefusesArchivesThatWriteTooMuch) {
  ExtractLimits small{1000, 10};
  struct Case {
    const char* what;
    std::vector<TarMember> members;
    ExtractLimits limits;
    std::string message;
  };
  std::vector<TarMember> many(11, TarMember{"top/", '5'});
  // Sparse files are refused by type, not by size: the one declaring 1 MiB is far below the
  // default limit. Bytes are counted over the whole archive, so 600 + 600 = 1200 exceeds 1000
  // although each file fits.
  const Case cases[] = {
      {"a sparse file of 4 GiB",
       {{"top/first.txt", '0', "x"}, {"top/holes", 'S', "", 0644, "", std::uint64_t{4} << 30}},
       {},
       "invalid request: archive entry is a sparse file: top/holes"},
      {"a sparse file with data",
       {{"top/holes", 'S', "tail", 0644, "", 1 << 20}},
       {},
       "invalid request: archive entry is a sparse file: top/holes"},
      {"one file over the cap", {{"top/big", '0', std::string(1001, 'z')}}, small,
       "invalid request: archive expands to more than 1000 bytes"},
      {"files over the cap together",
       {{"top/a", '0', std::string(600, 'z')}, {"top/b", '0', std::string(600, 'z')}},
       small,
       "invalid request: archive expands to more than 1000 bytes"},
      {"too many entries", many, small, "invalid request: archive has more than 10 entries"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out());
    std::filesystem::create_directories(out());
    Result<void> done = extract_tar_gz(test::tar_gz(c.members), out(), c.limits);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().message(), c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out() / "holes")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out() / "big")) << c.what;
  }
  // Exactly at the caps is fine.
  std::vector<TarMember> ten(10, TarMember{"top/", '5'});
  // Nine folder entries and one file of 1000 bytes reach both limits without passing them.
  ten.back() = TarMember{"top/a", '0', std::string(1000, 'z')};
  EXPECT_TRUE(extract_tar_gz(test::tar_gz(ten), out(), small));
  EXPECT_EQ(ExtractLimits{}.max_bytes, std::uint64_t{1000} << 20);
  EXPECT_EQ(ExtractLimits{}.max_entries, 100'000u);
}

TEST_F(TarGzTest, GitFoldersAreNeverWritten) {
  ASSERT_TRUE(extract({
      {"top/.git/", '5'},
      {"top/.git/config", '0', "[core]\n\tfsmonitor = touch /tmp/pwned\n"},
      {"top/.GIT/config", '0', "x"},
      {"top/sub/.git/hooks/post-checkout", '0', "x", 0755},
      {"top/.gitignore", '0', "kept"},
      {"top/.github/workflow.yml", '0', "kept"},
      {"top/a.md", '0', "kept"},
  }));
  // `.git` is matched in any case and at any depth, but as a whole name, so `.gitignore` and
  // `.github` stay. `sub/` is missing because its one file was passed over.
  EXPECT_EQ(test::tree_of(out()), (std::vector<std::string>{".github/", ".github/workflow.yml", ".gitignore", "a.md"}));
}

TEST_F(TarGzTest, BytesThatAreNoArchiveAreAnIoError) {
  Result<void> done = extract_tar_gz("this is not gzip", out());
  ASSERT_FALSE(done);
  const auto* io = done.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->operation, "I/O operation");
  EXPECT_FALSE(io->detail.empty());
  EXPECT_EQ(error::exit_code_class(done.error()), 3);
}

}  // namespace
}  // namespace kivo::source
