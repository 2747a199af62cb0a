// Routing through the real harness host, whose login checks run fake
// `claude` and `codex` programs, the only programs on PATH.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/targets.hpp"
#include "harness/host.hpp"
#include "harness/program_lookup.hpp"
#include "routing/assessment.hpp"
#include "routing/availability.hpp"
#include "routing/route_request.hpp"
#include "routing/router.hpp"
#include "unit/harness/probe_cache_sandbox.hpp"

namespace kivo::routing::host_routing_test {
namespace {

using harness::HarnessHost;
using harness::NativeAuthMemo;
using harness::probe::NativeAuthStatus;
using harness::probe::ProbeRefreshMode;
using Texts = std::vector<std::string>;

// Fake `claude` and `codex` whose login checks exit with the given codes.
struct FakeLogins {
  // Must stay the first member: members are initialised in declaration order, and only_fakes reads
  // the directory of the sandbox. Destruction runs in reverse, so the PATH override ends before
  // the sandbox does.
  harness::probe::testing::CacheSandbox sandbox;
  test::ScopedEnv only_fakes{"PATH", sandbox.fakes.dir().string()};
  test::ScopedEnv limit{"KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", std::to_string(test::k_ample_limit_secs)};
  // Untouched settings give the full default order, which is why claude is assessed before codex
  // in both tests.
  config::RoutingPreferences preferences = config::routing_preferences(config::Settings{});

  FakeLogins(int claude_exit, int codex_exit) {
    sandbox.fakes.add("claude", "exit " + std::to_string(claude_exit));
    sandbox.fakes.add("codex", "exit " + std::to_string(codex_exit));
  }

  // The memo comes from the caller, so a test decides whether two routes share login results. The
  // request points at the installed set instead of copying it, so that set has to outlive the
  // route_model call.
  RouteAttempt route(const HarnessHost& host, NativeAuthMemo& memo, std::string_view token) const {
    RouteRequestData data =
        build_route_request(token, std::nullopt, std::nullopt, host.installed(), std::nullopt, preferences);
    ProbeAssessor assessor(host, memo);
    return route_model(route_request_input(data), assessor);
  }
};

// Turns an assessment's reason into its label so that it compares with plain text; an assessment
// without a reason gives no value.
std::optional<std::string> reason_of(const HarnessAssessment& assessment) {
  return assessment.reason ? std::optional<std::string>(reason_code_label(*assessment.reason)) : std::nullopt;
}

TEST(HostRoutingTest, AFailedClaudeLoginBlocksClaude) {
  FakeLogins fakes(1, 0);
  // The host is built after FakeLogins, when PATH already leads to the fake programs alone, so the
  // installed set is exactly claude and codex.
  HarnessHost host = harness::host::build_host(false, ProbeRefreshMode::Auto, harness::probe::find_harness_program);
  EXPECT_EQ(host.installed(), (harness::probe::InstalledHarnesses{"claude", "codex"}));
  NativeAuthMemo memo;

  RouteAttempt attempt = fakes.route(host, memo, "claude-sonnet-4-5");
  // An empty harness means nothing was selected. Claude fails its login, codex does not match the
  // model and the other three are not installed, so the route runs through all five candidates.
  EXPECT_EQ(attempt.harness, "");
  EXPECT_EQ(attempt.candidates_tried, (Texts{"claude", "codex", "pi", "cursor", "opencode"}));
  ASSERT_EQ(attempt.assessments.size(), 5u);
  EXPECT_EQ(reason_of(attempt.assessments[0]), "native_auth_unavailable");
  EXPECT_EQ(attempt.assessments[0].auth, (NativeAuthStatus{NativeAuthStatus::Kind::Unavailable, {}}));
  EXPECT_EQ(reason_of(attempt.assessments[1]), "no_model_match");
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(reason_of(attempt.assessments[i]), "not_installed") << attempt.candidates_tried[i];
  }
  EXPECT_EQ(attempt.diagnostics.back(), "no fallback harness is available after routing assessments");
  // With no harness settled, the lookup answers NotInstalled with an empty name, although claude
  // is installed; the actual cause shows only in the assessment of claude checked next.
  EXPECT_EQ(lookup_harness_availability(attempt, host.installed(), true),
            (HarnessAvailability{HarnessAvailability::Kind::NotInstalled, "", std::nullopt}));
  EXPECT_EQ(availability_from_assessment(attempt.assessments[0]),
            (HarnessAvailability{HarnessAvailability::Kind::AssessmentFailed, "claude", "native_auth_unavailable"}));

  // A model of the other provider skips claude's login check and runs codex's.
  RouteAttempt codex = fakes.route(host, memo, "gpt-5");
  EXPECT_EQ(codex.harness, "codex");
  EXPECT_EQ(codex.candidates_tried, (Texts{"claude", "codex"}));
  // The counts cover both routes: the single claude check comes from the first one, and the second
  // adds none.
  EXPECT_EQ(fakes.sandbox.fakes.calls("claude"), Texts{"auth status"});
  EXPECT_EQ(fakes.sandbox.fakes.calls("codex"), Texts{"login status"});
  // Nothing asked for a probe of the listing harnesses.
  EXPECT_FALSE(std::filesystem::exists(fakes.sandbox.availability()));
}

TEST(HostRoutingTest, ALoggedInClaudeIsSelectedAndCodexNeverRuns) {
  FakeLogins fakes(0, 0);
  HarnessHost host = harness::host::build_host(false, ProbeRefreshMode::Auto, harness::probe::find_harness_program);
  NativeAuthMemo memo;
  RouteAttempt attempt = fakes.route(host, memo, "claude-sonnet-4-5");
  EXPECT_EQ(attempt.harness, "claude");
  // Routing stops at the first eligible harness, so codex is not even assessed.
  EXPECT_EQ(attempt.candidates_tried, Texts{"claude"});
  EXPECT_EQ(attempt.source, RouteSource::ConfigOrder);
  EXPECT_EQ(attempt.harness_order_position, 0u);
  EXPECT_EQ(attempt.match_evidence, MatchEvidence::Confirmed);
  EXPECT_EQ(assessment_verdict(attempt.assessments.front()), AssessmentVerdict::Eligible);
  // No value means there is no objection to the harness. It holds with passthrough disallowed too,
  // because the match is confirmed.
  EXPECT_EQ(lookup_harness_availability(attempt, host.installed(), false), std::nullopt);

  // One login check per memo.
  EXPECT_EQ(fakes.route(host, memo, "claude-opus-4").harness, "claude");
  EXPECT_EQ(fakes.sandbox.fakes.calls("claude"), Texts{"auth status"});
  // An empty memo forces a second check through the same host, which shows that the login result
  // is remembered by the memo and not by the host.
  NativeAuthMemo fresh;
  EXPECT_EQ(fakes.route(host, fresh, "claude-opus-4").harness, "claude");
  EXPECT_EQ(fakes.sandbox.fakes.calls("claude"), (Texts{"auth status", "auth status"}));
  EXPECT_TRUE(fakes.sandbox.fakes.calls("codex").empty());
}

}  // namespace
}  // namespace kivo::routing::host_routing_test
