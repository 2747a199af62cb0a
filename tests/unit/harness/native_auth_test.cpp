/*
 * Checks how the login check maps what a program does to a status: exit code 0 means
 * authenticated, while another code or an absent program means unavailable. Running past the limit
 * is an error, as is an unknown harness name, and harnesses without a login check are answered
 * without starting anything. Just the exit code matters, so the child's three standard streams go
 * to the null device.
 */
#include "harness/native_auth.hpp"

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"

namespace kivo::harness::probe {
namespace {

using AuthKind = NativeAuthStatus::Kind;
using test::FakePrograms;
using test::ScopedEnv;

TEST(NativeAuthTest, HarnessesWithoutACheckOrProgramStartNothing) {
  ScopedEnv limit("KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", "120");
  FakePrograms fakes;
  // These fakes would exit with 0, so a check started by mistake would show both in the call log
  // and as a wrong Authenticated status.
  for (const char* name : {"pi", "cursor", "opencode"}) {
    fakes.add(name, "exit 0");
  }
  EXPECT_EQ(probe_native_auth("pi"), (NativeAuthStatus{AuthKind::NotApplicable, {}}));
  // Names are trimmed and compared without regard to case; an unknown or empty name is an error
  // rather than NotApplicable.
  EXPECT_EQ(probe_native_auth(" Cursor "), (NativeAuthStatus{AuthKind::NotApplicable, {}}));
  EXPECT_EQ(probe_native_auth("opencode"), (NativeAuthStatus{AuthKind::NotApplicable, {}}));
  EXPECT_EQ(probe_native_auth("gemini"), NativeAuthStatus::error("unknown harness"));
  EXPECT_EQ(probe_native_auth(""), NativeAuthStatus::error("unknown harness"));
  for (const char* name : {"pi", "cursor", "opencode"}) {
    EXPECT_TRUE(fakes.calls(name).empty()) << name;
  }

  test::TempDir empty;
  // From here on the fakes are out of reach too, so claude and codex cannot be started. That
  // counts as Unavailable, not as an error.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(probe_native_auth("claude"), (NativeAuthStatus{AuthKind::Unavailable, {}}));
  EXPECT_EQ(probe_native_auth("codex"), (NativeAuthStatus{AuthKind::Unavailable, {}}));
}

TEST(NativeAuthTest, ExitCodeDecides) {
  ScopedEnv limit("KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", "120");
  FakePrograms fakes;
  fakes.add("claude", "exit 0");
  fakes.add("codex", "exit 1");
  EXPECT_EQ(probe_native_auth("claude"), (NativeAuthStatus{AuthKind::Authenticated, {}}));
  EXPECT_EQ(probe_native_auth("CODEX"), (NativeAuthStatus{AuthKind::Unavailable, {}}));
  EXPECT_EQ(fakes.calls("claude"), std::vector<std::string>{"auth status"});
  EXPECT_EQ(fakes.calls("codex"), std::vector<std::string>{"login status"});
}

TEST(NativeAuthTest, AllThreeStreamsAreOnTheNullDevice) {
  ScopedEnv limit("KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", "120");
  FakePrograms fakes;
  std::string seen = (fakes.dir() / "streams").string();
  // Read into a variable first: the shell may apply a redirection to itself.
  fakes.add("claude", "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > '" + seen + "'");
  // The script ends with a successful echo, so its exit code of 0 also yields Authenticated.
  EXPECT_EQ(probe_native_auth("claude"), (NativeAuthStatus{AuthKind::Authenticated, {}}));
  EXPECT_EQ(test::read_file(seen), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(NativeAuthTest, ACheckOutlivingItsLimitIsAnError) {
  ScopedEnv limit("KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", "1");
  FakePrograms fakes;
  fakes.add("codex", "sleep 30");
  // A time-out leaves the login state unknown, so it is kept apart from Unavailable, which stands
  // for a definite answer.
  EXPECT_EQ(probe_native_auth("codex"), NativeAuthStatus::error("auth probe timeout"));
}

}  // namespace
}  // namespace kivo::harness::probe
