/*
 * Runs short shell scripts through run_timed and checks what comes back: output, exit code,
 * process group, open descriptors and start errors. Most tests go through timed_sh, and the
 * scripts look at their own process under /proc to report what they were given.
 */
#include "platform/process/timed_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"

#include <sstream>

namespace kivo::platform::process {
namespace {

using test::TempDir;

// Overwrites the program and arguments of `spec` but keeps its stream settings. A limit of 0
// counts as not given and is replaced with an ample one. A failed start marks the test as failed
// and gives an empty TimedRun, so the caller's comparisons still run.
TimedRun timed_sh(const std::string& script, TimedSpec spec = {}) {
  spec.program = "sh";
  spec.args = {"-c", script};
  if (spec.limit_secs == 0) {
    spec.limit_secs = test::k_ample_limit_secs;
  }
  Result<TimedRun, TimedFailure> ran = run_timed(spec);
  EXPECT_TRUE(ran) << ran.error().error.message();
  return ran ? std::move(ran).value() : TimedRun{};
}

TEST(TimedRunTest, KeepsBothStreamsApartWithTheExitCode) {
  TimedRun ran = timed_sh("printf out; printf err >&2; exit 3");
  EXPECT_FALSE(ran.timed_out);
  EXPECT_EQ(ran.exit_code, 3);
  EXPECT_EQ(ran.out, "out");
  EXPECT_EQ(ran.err, "err");
}

TEST(TimedRunTest, ASignalGivesTheShellsExitCode) {
  // The code is 128 plus the signal number: KILL is 9 and gives 137, TERM is 15 and gives 143.
  EXPECT_EQ(timed_sh("kill -KILL $$").exit_code, 137);
  EXPECT_EQ(timed_sh("kill -TERM $$").exit_code, 143);
}

TEST(TimedRunTest, TheChildLeadsItsOwnProcessGroup) {
  // Field 5 of the stat file is the process group. Cutting at blanks works because the program
  // name in field 2, `(sh)`, has none.
  TimedRun ran = timed_sh("cut -d' ' -f5 /proc/$$/stat; echo $$");
  std::istringstream lines(ran.out);
  long group = 0;
  long pid = 0;
  lines >> group >> pid;
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

TEST(TimedRunTest, PassesNoDescriptorOfOursButTheStandardStreams) {
  TempDir tmp;
  // Without close-on-exec, as a held lock file may be.
  int fd = ::open((tmp / "held").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // An inherited descriptor keeps its number, so the script can probe for exactly this one.
  TimedRun ran = timed_sh("test -e /proc/self/fd/" + std::to_string(fd) + " && echo open || echo closed");
  ::close(fd);
  EXPECT_EQ(ran.out, "closed\n");
}

TEST(TimedRunTest, StreamsGoWhereTheSpecSays) {
  TempDir tmp;
  // Standard input belongs to the whole test process, so a copy is kept and put back before the
  // results are compared.
  int saved = ::dup(0);
  int input = ::open((tmp / "input").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(input, 0);
  ASSERT_EQ(::write(input, "typed", 5), 5);
  // The write left the offset at 5, where `cat` would find only the end of the file.
  ASSERT_EQ(::lseek(input, 0, SEEK_SET), 0);
  ASSERT_EQ(::dup2(input, 0), 0);
  ::close(input);

  TimedRun inherited = timed_sh("cat; printf x >&2");
  TimedSpec quiet;
  quiet.input = ChildInput::Null;
  quiet.errors = ChildOutput::Null;
  TimedRun nulled = timed_sh("cat; readlink /proc/$$/fd/0 /proc/$$/fd/2; printf x >&2", quiet);

  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(inherited.out, "typed");
  EXPECT_EQ(inherited.err, "x");
  EXPECT_EQ(nulled.out, "/dev/null\n/dev/null\n");
  EXPECT_EQ(nulled.err, "");
}

TEST(TimedRunTest, StartFailuresAreStartErrors) {
  // The explicit length 3 keeps the zero byte in the name; as a C string it would end after `s`.
  for (std::string program : {std::string("kivo-no-such-program"), std::string("s\0h", 3)}) {
    TimedSpec spec;
    spec.program = program;
    Result<TimedRun, TimedFailure> ran = run_timed(spec);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().step, TimedStep::Start);
  }
}

}  // namespace
}  // namespace kivo::platform::process
