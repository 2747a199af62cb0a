/*
 * Runs real child processes through run_captured and checks what comes back: the two output
 * streams, the exit code, and the environment, folder and descriptors the child sees. Most tests
 * hand a script to run_sh, which completes a CaptureSpec and unwraps the result. Tests that need
 * another program or expect a failed start call run_captured themselves.
 */
#include "platform/process/capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::process {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Overwrites `program` and `args`, so a caller's spec matters only for its other fields. A failed
// start is recorded without ending the test, and the caller goes on with a default Captured.
Captured run_sh(const std::string& script, CaptureSpec spec = {}) {
  spec.program = "sh";
  spec.args = {"-c", script};
  Result<Captured, std::error_code> ran = run_captured(spec);
  EXPECT_TRUE(ran) << ran.error().message();
  return ran ? std::move(ran).value() : Captured{};
}

TEST(CaptureTest, KeepsBothStreamsApartWithTheExitCode) {
  Captured ran = run_sh("printf out; printf err >&2; exit 3");
  EXPECT_EQ(ran.out, "out");
  EXPECT_EQ(ran.err, "err");
  EXPECT_EQ(ran.exit_code, 3);
}

TEST(CaptureTest, DrainsBothPipesWhenTheChildFillsThemInTurn) {
  // Far beyond a pipe's buffer on each stream, standard error first: a
  // reader that waited for standard output alone would never return.
  Captured ran = run_sh("head -c 400000 /dev/zero >&2; head -c 300000 /dev/zero; head -c 100000 /dev/zero >&2");
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out.size(), 300000u);
  // The two writes to standard error add up: 400000 + 100000.
  EXPECT_EQ(ran.err.size(), 500000u);
}

TEST(CaptureTest, StandardInputIsEmpty) {
  CaptureSpec spec;
  // With no arguments `cat` reads standard input to its end, so an inherited terminal or open pipe
  // could block this test.
  spec.program = "cat";
  Result<Captured, std::error_code> ran = run_captured(spec);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "");
  EXPECT_EQ(ran->exit_code, 0);
}

TEST(CaptureTest, RemovesAndSetsEnvironmentVariables) {
  ScopedEnv removed("KIVO_CAPTURE_REMOVED", "present");
  ScopedEnv kept("KIVO_CAPTURE_KEPT", "kept");
  ScopedEnv replaced("KIVO_CAPTURE_SET", "old");
  CaptureSpec spec;
  spec.unset_env = {"KIVO_CAPTURE_REMOVED"};
  spec.set_env = {{"KIVO_CAPTURE_SET", "new"}};
  // `${NAME-unset}` falls back only when the variable does not exist; one merely emptied would
  // print nothing.
  Captured ran = run_sh(R"(printf '%s %s %s' "${KIVO_CAPTURE_REMOVED-unset}" "$KIVO_CAPTURE_KEPT" "$KIVO_CAPTURE_SET")",
                        spec);
  EXPECT_EQ(ran.out, "unset kept new");
}

TEST(CaptureTest, RunsInTheGivenFolder) {
  TempDir tmp;
  CaptureSpec spec;
  spec.cwd = tmp.path();
  Captured ran = run_sh("pwd -P", spec);
  // `pwd -P` resolves links, so the expected path must be canonical too.
  EXPECT_EQ(ran.out, std::filesystem::canonical(tmp.path()).string() + "\n");
}

TEST(CaptureTest, PassesNoDescriptorOfOursButThePipes) {
  TempDir tmp;
  // Opened without O_CLOEXEC, so a plain fork and exec would pass it on.
  int fd = ::open((tmp / "held").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  Captured ran = run_sh("test -e /proc/self/fd/" + std::to_string(fd) + " && echo open || echo closed");
  ::close(fd);
  EXPECT_EQ(ran.out, "closed\n");
}

TEST(CaptureTest, ChildEndedBySignalHasExitCodeMinusOne) {
  // `$$` is the shell itself, so the direct child dies by the signal and has no exit status of its
  // own.
  Captured ran = run_sh("kill -9 $$");
  EXPECT_EQ(ran.exit_code, -1);
}

TEST(CaptureTest, StartFailuresAreErrors) {
  TempDir tmp;
  struct Case {
    std::string program;
    std::filesystem::path cwd;
    std::errc expected;
  };
  // In the second case `sh` exists, so the error comes from the folder. The explicit length 3
  // keeps the NUL inside the third name; without it the string would end at "s".
  std::vector<Case> cases = {
      {"kivo-no-such-program", {}, std::errc::no_such_file_or_directory},
      {"sh", tmp / "missing", std::errc::no_such_file_or_directory},
      {std::string("s\0h", 3), {}, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    CaptureSpec spec;
    spec.program = c.program;
    spec.cwd = c.cwd;
    Result<Captured, std::error_code> ran = run_captured(spec);
    ASSERT_FALSE(ran) << c.program;
    EXPECT_EQ(ran.error(), std::make_error_code(c.expected)) << c.program;
  }
}

}  // namespace
}  // namespace kivo::platform::process
