/*
 * Checks that atomic_write puts complete content in place by way of a temporary file and a rename,
 * and that write_if_changed writes only when the target differs. Tests work in a temporary folder
 * of their own and then look at the bytes, the mode or the names left there, where a forgotten
 * temporary file would show up. Failures come back in the Result. For write_if_changed, the bool
 * inside a successful Result tells whether anything was written.
 */
#include "platform/fs/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::fs {
namespace {

using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask returns the previous mask while setting the new one, so a single call does both. The
  // mask belongs to the whole process and must not leak into other tests.
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  // Runs on an early return from a failed ASSERT as well.
  ~ScopedUmask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

TEST(AtomicWriteTest, CreatesMissingParentsAndLeavesNoTemporaryFile) {
  TempDir tmp;
  // Fixes the mode expected below: 0666 without the bits of 022 is 0644.
  ScopedUmask mask(022);
  std::filesystem::path target = tmp / "a/b/c.txt";
  ASSERT_TRUE(atomic_write(target, "hello"));
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_EQ(names_in(tmp / "a/b"), std::vector<std::string>{"c.txt"});
  // Not the private mode of a temporary file: manifests must stay readable.
  EXPECT_EQ(test::mode_of(target), 0644u);
}

TEST(AtomicWriteTest, ReplacesContentAndKeepsTheModeOfTheReplacedFile) {
  TempDir tmp;
  std::filesystem::path target = tmp / "run.sh";
  write_file(target, "old");
  ::chmod(target.c_str(), 0750);
  ASSERT_TRUE(atomic_write(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  // 0750 has execute bits, which a plain 0666 less any umask cannot give, so the mode came from
  // the replaced file.
  EXPECT_EQ(test::mode_of(target), 0750u);
}

TEST(AtomicWriteTest, ExplicitModeWins) {
  TempDir tmp;
  std::filesystem::path target = tmp / "hook.sh";
  write_file(target, "old");
  // The explicit mode beats that of the existing file, which would otherwise be kept.
  ASSERT_TRUE(atomic_write(target, "#!/bin/sh\n", std::filesystem::perms(0755)));
  EXPECT_EQ(test::mode_of(target), 0755u);
}

TEST(AtomicWriteTest, FailedWriteLeavesTargetAndNoTemporaryFile) {
  TempDir tmp;
  // A directory cannot be replaced by a file: the final rename fails.
  std::filesystem::path target = tmp / "dir";
  write_file(target / "inside.txt", "keep");
  Result<void> done = atomic_write(target, "bytes");
  ASSERT_FALSE(done);
  const auto* io = done.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->operation, "rename temporary file");
  // The error names the target the caller asked for, not the temporary file.
  EXPECT_EQ(io->path, target);
  // The temporary file already existed when the rename failed, so it has to be removed on that
  // path too.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dir"});
  EXPECT_EQ(read_file(target / "inside.txt"), "keep");
}

TEST(AtomicWriteTest, ParentThatIsAFileFails) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  Result<void> done = atomic_write(tmp / "file/child.txt", "bytes");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<AppError::Io>());
  EXPECT_EQ(read_file(tmp / "file"), "x");
}

// A rename replaces the directory entry itself, so the link gives way and the file it pointed at
// keeps its bytes.
TEST(AtomicWriteTest, LinkAtTheTargetIsReplacedNotWrittenThrough) {
  TempDir tmp;
  write_file(tmp / "outside.txt", "outside");
  std::filesystem::create_symlink(tmp / "outside.txt", tmp / "link.txt");
  ASSERT_TRUE(atomic_write(tmp / "link.txt", "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(tmp / "link.txt"));
  EXPECT_EQ(read_file(tmp / "link.txt"), "new");
  EXPECT_EQ(read_file(tmp / "outside.txt"), "outside");
}

TEST(WriteIfChangedTest, SameBytesLeaveTheFileUntouched) {
  TempDir tmp;
  std::filesystem::path target = tmp / "kivo.lock";
  write_file(target, "version = 3\n");
  // With an old time a rewrite would stand out. On a fresh file the times before and after could
  // be too close to tell apart.
  test::set_old_mtime(target);
  long long before = test::mtime_of(target);
  Result<bool> wrote = write_if_changed(target, "version = 3\n");
  ASSERT_TRUE(wrote) << wrote.error().message();
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(test::mtime_of(target), before);
}

TEST(WriteIfChangedTest, DifferentBytesAreWritten) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // Comparing sizes alone would miss the first case, which keeps the length. Comparing only the
  // common part would miss the others, where one text begins with the other.
  for (const Case& c : {Case{"one byte changed", "version = 4\n"}, Case{"newline added", "version = 3\n\n"},
                        Case{"shorter", "version"}, Case{"empty", ""}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::path target = tmp / "kivo.lock";
    write_file(target, "version = 3\n");
    Result<bool> wrote = write_if_changed(target, c.bytes);
    ASSERT_TRUE(wrote) << wrote.error().message();
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(read_file(target), c.bytes);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"kivo.lock"});
  }
}

TEST(WriteIfChangedTest, MissingTargetIsWritten) {
  TempDir tmp;
  // A target that does not exist counts as changed, not as an error, and its parent folder is
  // created.
  Result<bool> wrote = write_if_changed(tmp / "new/file.json", "{}");
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  EXPECT_EQ(read_file(tmp / "new/file.json"), "{}");
}

TEST(WriteIfChangedTest, LinkWithTheSameBytesIsReplacedByAFile) {
  TempDir tmp;
  write_file(tmp / "real.txt", "same");
  std::filesystem::create_symlink("real.txt", tmp / "link.txt");
  // Read through the link the bytes are equal, yet the call must still write: a link does not
  // count as an unchanged file.
  Result<bool> wrote = write_if_changed(tmp / "link.txt", "same");
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  EXPECT_FALSE(std::filesystem::is_symlink(tmp / "link.txt"));
}

}  // namespace
}  // namespace kivo::fs
