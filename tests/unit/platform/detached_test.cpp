/*
 * Starts real detached children and checks what reaches them. KIVO_TEST_HELPER, run with "record"
 * and a path, writes its arguments, open descriptors and session state there, and fields_of splits
 * that record for comparison. The failing starts check the operation, path and cause kept in the
 * Io error. A last test checks that current_exe names the running test binary.
 */
#include "platform/process/detached.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process/current_exe.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::process {
namespace {

using test::TempDir;

// The NUL-separated fields the helper wrote.
std::vector<std::string> fields_of(const std::filesystem::path& path) {
  std::string text = test::read_file(path);
  std::vector<std::string> fields;
  std::size_t start = 0;
  // A field counts only once its NUL is found: "a\0\0b" gives "a" and an empty field, and the
  // unterminated "b" is dropped.
  for (std::size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
    fields.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return fields;
}

TEST(SpawnDetachedTest, ChildGetsItsArgumentsIntactAndNothingElse) {
  TempDir tmp;
  std::filesystem::path out = tmp / "record";
  // A descriptor this process leaves open on exec must not reach the child.
  int leaked = ::open(tmp.path().c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  // The empty string, quotes, backslashes and line break would be lost or split if the arguments
  // passed through a shell or a joined command line.
  const std::vector<std::string> args = {"models", "with space", "", "quote\"and\\backslash\\", "tab\tand\nline",
                                         "\xf0\x9f\x98\x80 beyond the BMP"};
  std::vector<std::string> all = {"record", out.string()};
  all.insert(all.end(), args.begin(), args.end());
  Result<void> started = spawn_detached(KIVO_TEST_HELPER, all);
  ::close(leaked);
  ASSERT_TRUE(started) << started.error().message();
  // A successful start carries no handle to the child, so the record appearing is the sign that it
  // ran.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(out); }));

  std::vector<std::string> fields = fields_of(out);
  std::vector<std::string> seen_args;
  std::vector<std::string> fds;
  for (const std::string& field : fields) {
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty
    // argument is recorded as "arg " and comes out as "" after the cut.
    if (field.rfind("arg ", 0) == 0) {
      seen_args.push_back(field.substr(4));
    } else if (field.rfind("fd ", 0) == 0) {
      fds.push_back(field.substr(3));
    }
  }
  EXPECT_EQ(seen_args, args);
  std::sort(fds.begin(), fds.end());
  // The whole list is compared, so one extra descriptor, such as `leaked`, fails the test.
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  // Guards front(), which is undefined on an empty vector.
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.front(), "session-leader");
}

TEST(SpawnDetachedTest, MissingProgramFails) {
  TempDir tmp;
  Result<void> started = spawn_detached(tmp / "no-such-program", {"models"});
  ASSERT_FALSE(started);
  const auto* io = started.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->operation, "start detached process");
  EXPECT_EQ(io->path, tmp / "no-such-program");
  EXPECT_EQ(io->source, std::errc::no_such_file_or_directory);
}

TEST(SpawnDetachedTest, NulCharactersStartNothing) {
  TempDir tmp;
  std::filesystem::path out = tmp / "record";
  Result<void> in_arg = spawn_detached(KIVO_TEST_HELPER, {"record", out.string(), std::string("a\0b", 3)});
  ASSERT_FALSE(in_arg);
  // The error has its own message yet still compares equal to the standard invalid_argument, so
  // text and condition are checked separately.
  EXPECT_EQ(in_arg.error().get_if<AppError::Io>()->source.message(), "NUL in executable argument");
  EXPECT_EQ(in_arg.error().get_if<AppError::Io>()->source, std::errc::invalid_argument);
  // Cut at the NUL, this path would name the real helper and start it, instead of failing as a
  // missing file.
  Result<void> in_path = spawn_detached(std::string(KIVO_TEST_HELPER) + std::string("\0x", 2), {"record"});
  ASSERT_FALSE(in_path);
  EXPECT_EQ(in_path.error().get_if<AppError::Io>()->source.message(), "NUL in detached executable path");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CurrentExeTest, IsTheRunningTestProgram) {
  Result<std::filesystem::path> exe = current_exe();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the built test binary; renaming that target breaks this check.
  EXPECT_EQ(exe->filename(), "kivo_unit_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

}  // namespace
}  // namespace kivo::platform::process
