/*
 * Runs small fake shell programs through run_with_timeout and checks which text or error comes
 * back, and that a run ends at its limit even when processes it started live on. Outcomes are
 * flattened to one string by run_text, so successes and failures share a table. The time-out tests
 * use sleeps far longer than the limit and measure that the call returned early. The last test
 * covers the environment variables that supply such limits.
 */
#include "harness/probe_runner.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "harness/native_auth.hpp"
#include "support/child_process.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"

namespace kivo::harness::probe {
namespace {

using test::FakePrograms;
using test::ScopedEnv;

// The prefix keeps an error apart from output with the same words; no fake here prints text that
// starts with it.
std::string run_text(const RunResult& result) { return result ? *result : "failed: " + result.error().text; }

// The pid a fake wrote, none when it did not get that far.
std::optional<pid_t> pid_in(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) {
    return std::nullopt;
  }
  // std::stol stops at the line feed that echo writes after the number.
  return static_cast<pid_t>(std::stol(test::read_file(file)));
}

TEST(ProbeRunnerTest, ChoosesTheOutputOrTheFailureText) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Standard output wins unless it is blank, then standard error is used, and two blank streams
  // give an empty text. The chosen text is not trimmed. A signal counts as 128 plus its number, so
  // TERM (15) gives 143. Byte positions start at 0: "bad " fills 0 to 3, so the broken byte is at
  // 4, and it fails the run even though standard output was fine.
  const Case cases[] = {
      {"printf 'out\\n'; printf 'err' >&2", "out\n"},
      {"printf 'v1.2\\n' >&2", "v1.2\n"},
      {"printf ' \\n\\t\\n'; printf 'from stderr' >&2", "from stderr"},
      {"printf '  \\n'", ""},
      {"printf 'hi'; exit 1", "failed: exit code 1"},
      {"exit 255", "failed: exit code 255"},
      {"kill -TERM $$", "failed: exit code 143"},
      {"printf 'ok\\n'; printf 'bad \\377' >&2", "failed: invalid utf8 stderr: invalid UTF-8 sequence at byte 4"},
      {"printf 'a\\377'", "failed: invalid utf8 stdout: invalid UTF-8 sequence at byte 1"},
  };
  FakePrograms fakes;
  for (const Case& c : cases) {
    fakes.add("tool", c.body);
    EXPECT_EQ(run_text(run_with_timeout(fakes.path("tool"), "--version", test::k_ample_limit_secs)), c.expected) << c.body;
  }
  EXPECT_EQ(fakes.calls("tool").front(), "--version");
}

TEST(ProbeRunnerTest, DrainsBothStreamsBeyondAPipeBuffer) {
  FakePrograms fakes;
  // Standard error is filled first, and 300000 bytes exceed the usual 64 KiB pipe. A runner that
  // read standard output to its end first would wait for ever, as the child would be stuck writing
  // the other stream.
  fakes.add("tool", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o");
  RunResult result = run_with_timeout(fakes.path("tool"), "--help", test::k_ample_limit_secs);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->size(), 200000u);
}

TEST(ProbeRunnerTest, AMissingProgramFailsToSpawn) {
  FakePrograms fakes;
  EXPECT_EQ(run_text(run_with_timeout(fakes.path("absent"), "--version", test::k_ample_limit_secs)),
            "failed: spawn failed: No such file or directory");
}

TEST(ProbeRunnerTest, AHugeLimitStillRuns) {
  FakePrograms fakes;
  fakes.add("tool", "printf done");
  // Adding this many seconds to a clock reading would overflow, and a wrapped deadline would lie
  // in the past and time out at once.
  EXPECT_EQ(run_text(run_with_timeout(fakes.path("tool"), "x", std::numeric_limits<std::uint64_t>::max())), "done");
}

TEST(ProbeRunnerTest, TimeOutBoundsTheWholeRunAndKillsWhatTheChildStarted) {
  ScopedEnv limit("KIVO_PROBE_TIMEOUT_SECS", "1");
  FakePrograms fakes;
  std::string pid_file = (fakes.dir() / "pid").string();
  struct Case {
    std::string body;
    const char* expected;
    bool writes_pid;
  };
  // In the last row the child has exited with 0, so its output counts although the pipe never
  // closed; in the others the child is still running at the limit.
  const Case cases[] = {
      // The child itself never ends.
      {"exec sleep 30", "failed: timeout", false},
      // The child waits on its own child.
      {"sleep 30 & echo $! > '" + pid_file + "'; wait", "failed: timeout", true},
      // The child is done, but what it left behind holds standard output.
      {"printf 'listing\\n'; sleep 30 & echo $! > '" + pid_file + "'; exit 0", "listing\n", true},
  };
  for (const Case& c : cases) {
    // Without this, a row whose fake wrote no pid could pick up the sleeper of the row before.
    std::filesystem::remove(pid_file);
    fakes.add("tool", c.body);
    auto started = std::chrono::steady_clock::now();
    RunResult result = run_with_timeout(fakes.path("tool"), "--list-models", probe_timeout_secs());
    // Well short of the sleep: the run ended at its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.body;
    EXPECT_EQ(run_text(result), c.expected) << c.body;
    if (c.writes_pid) {
      // The sleeper is a grandchild, so killing the child alone would leave it running. Its end is
      // polled for, since a killed process may take a moment to disappear.
      std::optional<pid_t> sleeper = pid_in(pid_file);
      ASSERT_TRUE(sleeper) << c.body;
      EXPECT_TRUE(test::wait_until([&] { return !test::process_is_running(*sleeper); })) << c.body;
    }
  }
}

TEST(ProbeRunnerTest, ZeroTimeOutLooksOnceWithoutWaiting) {
  FakePrograms fakes;
  fakes.add("tool", "exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  // The sleep cannot have ended by the single look, so the outcome does not depend on timing.
  EXPECT_EQ(run_text(run_with_timeout(fakes.path("tool"), "--help", 0)), "failed: timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ProbeRunnerTest, TimeOutVariablesTakeUnsignedDecimalsOnly) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t expected;  // 0 stands for the variable's default
  };
  // One leading plus is accepted, blanks and trailing letters are not. The largest accepted value
  // is 2^64 - 1; one more falls back to the default and neither wraps to 0 nor is capped.
  const Case cases[] = {
      {"+7", 7},
      {"7", 7},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {std::nullopt, 0},
      {"", 0},
      {" 7", 0},
      {"7 ", 0},
      {"7s", 0},
      {"-1", 0},
      {"+", 0},
      {"-", 0},
      {"++7", 0},
      {"18446744073709551616", 0},
  };
  for (const Case& c : cases) {
    // Tells a real zero from the marker: "0" stays 0, while "7s" or an unset variable gives 5 for
    // listings and 2 for auth.
    bool is_default = c.expected == 0 && c.value != "0";
    ScopedEnv listing("KIVO_PROBE_TIMEOUT_SECS", c.value);
    ScopedEnv auth("KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", c.value);
    EXPECT_EQ(probe_timeout_secs(), is_default ? 5 : c.expected) << c.value.value_or("<unset>");
    EXPECT_EQ(auth_timeout(), is_default ? 2 : c.expected) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace kivo::harness::probe
