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
    EXPECT_TRUE(std::filesystem::exists(out() / "first.txt"));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
  EXPECT_FALSE(std::filesystem::exists("/etc/kivo-test"));
}

TEST_F(TarGzTest, LinksAndSpecialEntriesWriteNothing) {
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
  EXPECT_EQ(mode("hooks/run.sh"), perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                      perms::others_exec);
  EXPECT_EQ(mode("notes.txt"), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(mode("setuid"), perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                perms::others_exec);
}

TEST_F(TarGzTest, ALaterEntryOfTheSamePathReplacesTheContent) {
  ASSERT_TRUE(extract({{"top/a.txt", '0', "a much longer first text"}, {"top/a.txt", '0', "second"}}));
  EXPECT_EQ(test::read_file(out() / "a.txt"), "second");
}

TEST_F(TarGzTest, LargeFilesAreCopiedWhole) {
  std::string big(300000, 'k');
  big[123456] = 'v';
  ASSERT_TRUE(extract({{"top/big.bin", '0', big}}));
  EXPECT_EQ(test::read_file(out() / "big.bin"), big);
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
