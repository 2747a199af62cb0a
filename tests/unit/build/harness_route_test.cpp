// Route checks of a launch over a real harness host, whose programs are
// fakes on a PATH of their own: `claude` and `codex` answer their login
// checks, `cursor` prints a model listing.

#include "build/policy/harness_route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build/policy/runnable.hpp"
#include "harness/host.hpp"
#include "harness/program_lookup.hpp"
#include "routing/route_report.hpp"
#include "unit/harness/probe_cache_sandbox.hpp"

namespace kivo::build::policy::harness_route_test {
namespace {

using Routed = HarnessRouteOutcome::Routed;
using Blocked = HarnessRouteOutcome::Blocked;
using Texts = std::vector<std::string>;

// Member order matters: `only_fakes` reads the directory of `sandbox`, which must exist by then,
// and the scoped variables come before `host`, so they are set before it is built and outlive it.
struct FakeHost {
  harness::probe::testing::CacheSandbox sandbox;
  test::ScopedEnv only_fakes{"PATH", sandbox.fakes.dir().string()};
  test::ScopedEnv limit{"KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", std::to_string(test::k_ample_limit_secs)};
  test::ScopedEnv online{"KIVO_OFFLINE", std::nullopt};
  // Optional because the host can be built only after the constructor has put the fake programs in
  // place.
  std::optional<harness::HarnessHost> host;
  harness::NativeAuthMemo memo;
  LaunchPolicyRequest request;
  std::optional<std::string> default_harness;

  // Exit codes of the login checks; none leaves the program out.
  FakeHost(std::optional<int> claude, std::optional<int> codex, std::optional<Texts> cursor = std::nullopt) {
    // An exit code of 0 stands for logged in, and 1 for logged out. Without a code no program is
    // written, so that harness is not installed.
    if (claude) {
      sandbox.fakes.add("claude", "exit " + std::to_string(*claude));
    }
    if (codex) {
      sandbox.fakes.add("codex", "exit " + std::to_string(*codex));
    }
    if (cursor) {
      test::add_fake_cursor(sandbox.fakes, *cursor);
    }
    // Must come after the fakes are added, as the host finds its programs through the PATH set
    // above.
    host.emplace(harness::host::build_host(false, harness::probe::ProbeRefreshMode::Auto,
                                           harness::probe::find_harness_program));
  }

  // The overlay, alias and rule default to null, so each test names only the sources it is about.
  // The other sources are set on `request` and `default_harness` beforehand.
  Result<HarnessRouteOutcome> route(std::string_view model, const config::AgentOverlay* overlay = nullptr,
                                    const models::ModelAlias* alias = nullptr,
                                    const MatchedPolicyRule* rule = nullptr) {
    routing::RouteRequest route_request;
    route_request.model_token = model;
    // Points into the host, which the fixture keeps alive for the whole call.
    route_request.installed = &host->installed();
    route_request.excluded_harnesses = request.excluded_harnesses;
    if (default_harness) {
      route_request.default_harness = *default_harness;
    }
    return assess_cli_harness_route(request, alias, overlay, rule, route_request, *host, memo);
  }

  // Unwraps two layers: the Result, which may hold an error, and the outcome, which may be
  // blocked. On either mismatch it records a failure and returns an empty Routed, so the test goes
  // on without reading through a null pointer.
  Routed routed(std::string_view model, const config::AgentOverlay* overlay = nullptr,
                const models::ModelAlias* alias = nullptr, const MatchedPolicyRule* rule = nullptr) {
    Result<HarnessRouteOutcome> outcome = route(model, overlay, alias, rule);
    EXPECT_TRUE(outcome) << outcome.error().message();
    const Routed* routed = outcome ? std::get_if<Routed>(&outcome->value) : nullptr;
    EXPECT_NE(routed, nullptr) << "not routed";
    return routed != nullptr ? *routed : Routed{};
  }

  // A blocked route is still a successful Result, since the assessment itself worked. An error is
  // what a harness name that cannot be understood gives.
  Blocked blocked(std::string_view model, const config::AgentOverlay* overlay = nullptr) {
    Result<HarnessRouteOutcome> outcome = route(model, overlay);
    EXPECT_TRUE(outcome) << outcome.error().message();
    const Blocked* blocked = outcome ? std::get_if<Blocked>(&outcome->value) : nullptr;
    EXPECT_NE(blocked, nullptr) << "not blocked";
    return blocked != nullptr ? *blocked : Blocked{};
  }
};

// The name goes in exactly as given, so a test can check how spaces and capitals are handled.
MatchedPolicyRule harness_rule(PolicyRuleOrigin origin, std::size_t position, std::string harness) {
  MatchedPolicyRule rule{{}, {origin, position}};
  rule.rule.match_value = "m";
  rule.rule.override.set("harness", yamlio::Value(std::move(harness)));
  return rule;
}

TEST(HarnessRouteTest, CliHarnessIsAssessedAloneOverAnOverlayHarness) {
  // Both programs are logged in, so availability cannot be what decides between them.
  FakeHost fakes(0, 0);
  fakes.request.harness = "codex";
  config::AgentOverlay overlay;
  overlay.harness = "claude";
  Routed routed = fakes.routed("gpt-5", &overlay);
  EXPECT_EQ(routed.harness, "codex");
  EXPECT_EQ(routed.source, LaunchSource::Cli);
  EXPECT_EQ(routed.candidates_tried, Texts{"codex"});
  EXPECT_EQ(routed.attempt.selection_kind, routing::SelectionKind::Fixed);
  EXPECT_EQ(routed.attempt.source, routing::RouteSource::Cli);
  EXPECT_EQ(routed.attempt.match_evidence, routing::MatchEvidence::Confirmed);
  EXPECT_TRUE(routed.warnings.empty());
  // The login check of codex runs once, and that of claude not at all: a harness from the command
  // line is the only candidate, and the overlay's is never tried.
  EXPECT_EQ(fakes.sandbox.fakes.calls("codex"), Texts{"login status"});
  EXPECT_TRUE(fakes.sandbox.fakes.calls("claude").empty());
}

TEST(HarnessRouteTest, CliHarnessThatCannotRunIsBlockedWithItsReason) {
  // claude is installed but logged out, and there is no cursor program, which gives the two
  // different reasons below.
  FakeHost fakes(1, std::nullopt);
  fakes.request.harness = "cursor";
  Blocked missing = fakes.blocked("gpt-5");
  EXPECT_EQ(missing.attempt.candidates_tried, Texts{"cursor"});
  EXPECT_EQ(missing.attempt.diagnostics, Texts{"cli harness `cursor` is not installed"});

  fakes.request.harness = "claude";
  Blocked logged_out = fakes.blocked("claude-x");
  // The program was found, so the message gives the login as the reason and not a missing
  // installation.
  EXPECT_EQ(logged_out.attempt.diagnostics,
            Texts{"cli harness `claude` cannot run the requested model (native_auth_unavailable)"});
}

TEST(HarnessRouteTest, ExplicitHarnessFollowsTheSourceOrder) {
  FakeHost fakes(0, 0);
  config::AgentOverlay blank;
  // Blank text does not count as a harness, so the choice falls through to the profile.
  blank.harness = " \t ";
  fakes.request.profile.harness = types::TargetHarness::Codex;
  Routed profile = fakes.routed("gpt-5", &blank);
  EXPECT_EQ(profile.harness, "codex");
  EXPECT_EQ(profile.source, LaunchSource::Profile);
  EXPECT_EQ(profile.rule, std::nullopt);
  EXPECT_TRUE(profile.attempt.selected_by_preference);

  // An overlay rule comes before the profile's harness, the others after it.
  MatchedPolicyRule overlay_rule = harness_rule(PolicyRuleOrigin::Overlay, 3, " Codex ");
  // The profile now names a different harness, so the result shows which of the two ranks higher.
  // The rule's " Codex " is accepted in spite of its spaces and capital.
  fakes.request.profile.harness = types::TargetHarness::Claude;
  Routed from_rule = fakes.routed("gpt-5", &blank, nullptr, &overlay_rule);
  EXPECT_EQ(from_rule.source, LaunchSource::OverlayModelPolicy);
  EXPECT_EQ(from_rule.rule, (PolicyRulePlace{PolicyRuleOrigin::Overlay, 3}));

  MatchedPolicyRule settings_rule = harness_rule(PolicyRuleOrigin::Settings, 0, "codex");
  // Cleared because the profile would otherwise come before a settings rule.
  fakes.request.profile.harness.reset();
  Routed settings = fakes.routed("gpt-5", nullptr, nullptr, &settings_rule);
  EXPECT_EQ(settings.source, LaunchSource::SettingsModelPolicy);
  EXPECT_EQ(settings.rule, (PolicyRulePlace{PolicyRuleOrigin::Settings, 0}));

  // The alias is tried with no other source set, which is the last step of the order.
  models::ModelAlias alias;
  alias.harness = "codex";
  Routed from_alias = fakes.routed("gpt-5", nullptr, &alias);
  EXPECT_EQ(from_alias.source, LaunchSource::Alias);
}

TEST(HarnessRouteTest, AnExplicitHarnessThatIsNoHarnessFails) {
  FakeHost fakes(0, 0);
  config::AgentOverlay overlay;
  // Trimmed before it is judged and reported, so the message shows `zed` without spaces. It is an
  // error of the configuration, not a blocked route.
  overlay.harness = " zed ";
  Result<HarnessRouteOutcome> from_overlay = fakes.route("gpt-5", &overlay);
  ASSERT_FALSE(from_overlay);
  EXPECT_EQ(from_overlay.error().message(), "config error: invalid config: invalid overlay harness `zed`");

  models::ModelAlias alias;
  alias.harness = "zed";
  Result<HarnessRouteOutcome> from_alias = fakes.route("gpt-5", nullptr, &alias);
  ASSERT_FALSE(from_alias);
  EXPECT_EQ(from_alias.error().message(), "config error: invalid config: invalid alias harness `zed`");
  // The failure comes before any login check, so no program has been started.
  EXPECT_TRUE(fakes.sandbox.fakes.calls("codex").empty());
}

// A profile's harness is a preference and not a demand. Codex is tried first for claude-x but
// cannot serve it, so routing goes on to claude, and the source becomes the provider instead of
// the profile. A harness from the command line would have been blocked here.
TEST(HarnessRouteTest, AProfileHarnessTheRouterPassesOverIsNotTheSource) {
  FakeHost fakes(0, 0);
  fakes.request.profile.harness = types::TargetHarness::Codex;
  Routed routed = fakes.routed("claude-x");
  EXPECT_EQ(routed.harness, "claude");
  EXPECT_EQ(routed.candidates_tried, (Texts{"codex", "claude"}));
  EXPECT_EQ(routed.source, LaunchSource::Provider);
  EXPECT_FALSE(routed.attempt.selected_by_preference);
}

TEST(HarnessRouteTest, InvalidDefaultHarnessWarningComesFirst) {
  FakeHost fakes(0, 0);
  fakes.default_harness = "zed";
  fakes.request.excluded_harnesses = {types::Harness::Claude};
  Routed routed = fakes.routed("gpt-5");
  EXPECT_EQ(routed.harness, "codex");
  // Must stop the test when it fails, since front() and begin() + 1 below need at least one
  // warning.
  ASSERT_FALSE(routed.warnings.empty());
  EXPECT_EQ(routed.warnings.front(),
            "settings.default_harness `zed` is invalid; expected one of: claude, codex, pi, cursor, opencode");
  // After the leading warning come the diagnostics of the attempt, in the same order and with
  // nothing added.
  Texts rest(routed.warnings.begin() + 1, routed.warnings.end());
  EXPECT_EQ(rest, routed.attempt.diagnostics);
  // Validated once: the router saw no invalid value.
  EXPECT_EQ(std::count(routed.warnings.begin(), routed.warnings.end(), routed.warnings.front()), 1);

  // A valid one is handed on in its canonical spelling.
  fakes.default_harness = " CODEX ";
  // Claude has to be allowed again, because the next model runs there.
  fakes.request.excluded_harnesses.clear();
  Routed valid = fakes.routed("claude-x");
  // Spaces and capitals are no reason for a warning, so " CODEX " counts as valid.
  EXPECT_TRUE(valid.warnings.empty());
}

TEST(HarnessRouteTest, RouteSourcesAndLaunchSourcesMapBothWays) {
  using routing::RouteSource;
  // Each row is checked in both directions and for equal labels, so a new route source needs a row
  // here to be covered.
  const std::vector<std::pair<RouteSource, LaunchSource>> rows = {
      {RouteSource::Cli, LaunchSource::Cli},
      {RouteSource::Overlay, LaunchSource::Overlay},
      {RouteSource::OverlayModelPolicy, LaunchSource::OverlayModelPolicy},
      {RouteSource::ProfileModelPolicy, LaunchSource::ProfileModelPolicy},
      {RouteSource::SettingsModelPolicy, LaunchSource::SettingsModelPolicy},
      {RouteSource::Profile, LaunchSource::Profile},
      {RouteSource::Alias, LaunchSource::Alias},
      {RouteSource::ConfigOrder, LaunchSource::ConfigOrder},
      {RouteSource::Config, LaunchSource::Config},
      {RouteSource::Provider, LaunchSource::Provider},
  };
  for (const auto& [route, launch] : rows) {
    EXPECT_EQ(launch_source_for(route), launch) << routing::route_source_label(route);
    EXPECT_EQ(route_source_for(launch), route) << launch_source_label(launch);
    EXPECT_EQ(routing::route_source_label(route), launch_source_label(launch));
  }
  // These two have no route source of their own and fall back to Provider. The way back therefore
  // does not return them: Unset becomes Provider and stays Provider.
  for (LaunchSource none : {LaunchSource::Project, LaunchSource::Unset}) {
    EXPECT_EQ(route_source_for(none), RouteSource::Provider);
  }
  EXPECT_EQ(launch_source_label(LaunchSource::Project), "project");
  EXPECT_EQ(launch_source_label(LaunchSource::Unset), "unset");
}

// The launched route as the bundle records it: the trace is built the way
// the launch policy builds it.
runnable::RunnableRoute launched(FakeHost& fakes, const Routed& routed, std::string model, std::string effort) {
  routing::RouteTrace trace;
  // The model serves as both the requested token and the resolved name, as these tests use no
  // alias.
  trace.model_attempts.push_back(routing::report::model_attempt(model, model, "cli", routed.attempt));
  // The 0 is the position of the attempt just added. The trace must be completed before it is
  // moved into the request, because without a selected attempt the slugs of the assessment are not
  // used.
  routing::report::complete_route_trace(trace, 0);
  runnable::RunnableRouteRequest request;
  request.route_trace = std::move(trace);
  request.model = model;
  request.model_token = model;
  request.harness = routed.harness;
  request.selection_kind = std::string(routing::selection_kind_label(routed.attempt.selection_kind));
  request.match_evidence = std::string(routing::match_evidence_label(routed.attempt.match_evidence));
  request.effort = std::move(effort);
  // The listing matters for cursor alone. For other harnesses the probe stays unset, and the
  // effort is not looked at.
  if (routed.harness == "cursor") {
    request.cursor_probe = fakes.host->cursor_result();
  }
  return runnable::runnable_route(std::move(request));
}

TEST(HarnessRouteTest, RunnableRouteOnClaudeLeavesTheEffortAlone) {
  FakeHost fakes(0, std::nullopt);
  fakes.request.harness = "claude";
  Routed routed = fakes.routed("claude-x");
  runnable::RunnableRoute route = launched(fakes, routed, "claude-x", "high");
  // An outcome equal to the default one means no lookup took place, although the effort "high" was
  // given. The model name stays as requested.
  EXPECT_EQ(route.effort, runnable::CursorEffortOutcome{});
  EXPECT_FALSE(route.effort_applied);
  EXPECT_EQ(route.routing.harness_model, "claude-x");
  EXPECT_EQ(route.routing.harness_model_source, "provider-match");
  EXPECT_EQ(route.routing.harness_model_confidence, "likely");
  EXPECT_EQ(route.routing.selection_kind, "fixed");
  EXPECT_EQ(route.routing.match_evidence, "confirmed");
  EXPECT_EQ(route.routing.route_trace.outcome, routing::RouteOutcome::Selected);
}

TEST(HarnessRouteTest, RunnableRouteOnCursorSwapsInTheEffortSlug) {
  // Lists high and low variants of gpt-5, plus an unrelated model that must not turn up among the
  // candidates.
  FakeHost fakes(std::nullopt, std::nullopt, Texts{"gpt-5", "gpt-5-high", "gpt-5-low", "sonnet-4"});
  fakes.request.harness = "cursor";
  Routed routed = fakes.routed("gpt-5");
  // Stops the test before the index below could reach past the end.
  ASSERT_EQ(routed.attempt.assessments.size(), 1u);
  EXPECT_EQ(routed.attempt.assessments[0].chosen_slug, "gpt-5");

  // The effort is blank here, so nothing is requested and the plain slug is kept. The candidates
  // are those of the assessment, just gpt-5.
  runnable::RunnableRoute medium = launched(fakes, routed, "gpt-5", " ");
  EXPECT_EQ(medium.effort.kind, runnable::CursorEffortOutcome::Kind::NotRequested);
  EXPECT_EQ(medium.routing.harness_model, "gpt-5");
  EXPECT_EQ(medium.routing.candidate_slugs, Texts{"gpt-5"});

  // With an effort the listing is searched for a variant: gpt-5 and high give gpt-5-high. The
  // candidates now hold the whole gpt-5 family, and sonnet-4 is left out.
  runnable::RunnableRoute high = launched(fakes, routed, "gpt-5", "high");
  EXPECT_EQ(high.effort.kind, runnable::CursorEffortOutcome::Kind::Applied);
  EXPECT_TRUE(high.effort_applied);
  EXPECT_EQ(high.routing.harness_model, "gpt-5-high");
  EXPECT_EQ(high.routing.harness_model_source, "cached-probe");
  EXPECT_EQ(high.routing.harness_model_confidence, "confirmed");
  EXPECT_EQ(high.routing.match_evidence, "confirmed");
  EXPECT_EQ(high.routing.candidate_slugs, (Texts{"gpt-5", "gpt-5-high", "gpt-5-low"}));
  // The program ran once for the assessment and both launches, which share the host's stored
  // listing.
  EXPECT_EQ(fakes.sandbox.fakes.calls("cursor").size(), 1u);
}

TEST(RunnableRouteTest, CursorEffortOutcomesFollowTheProbe) {
  using harness::probe::CursorProbeResult;
  using EffortKind = runnable::CursorEffortOutcome::Kind;
  struct Case {
    std::optional<CursorProbeResult> probe;
    std::string model;
    runnable::CursorEffortOutcome expected;
  };
  // Has a low variant but no high one, so a request for high finds the model and still fails to
  // find a slug.
  const Texts listing = {"gpt-5", "gpt-5-low", "sonnet-4"};
  // The order of the checks shows in the rows. A failed probe counts as failed even if it carries
  // slugs, and an empty listing is reported as such only when the probe succeeded. A blank model
  // leaves nothing to look up, so it ends as not requested in spite of the good listing.
  const std::vector<Case> cases = {
      {std::nullopt, "gpt-5", {EffortKind::ListingUnavailable, std::nullopt}},
      {CursorProbeResult{listing, false, "exit 1"}, "gpt-5", {EffortKind::ProbeFailed, "exit 1"}},
      {CursorProbeResult{{}, false, std::nullopt}, "gpt-5", {EffortKind::ProbeFailed, std::nullopt}},
      {CursorProbeResult{{}, true, std::nullopt}, "gpt-5", {EffortKind::ListingEmpty, std::nullopt}},
      {CursorProbeResult{listing, true, std::nullopt}, "gpt-4", {EffortKind::NoMatchingModel, std::nullopt}},
      {CursorProbeResult{listing, true, std::nullopt}, "gpt-5", {EffortKind::NoEffortSlug, std::nullopt}},
      {CursorProbeResult{listing, true, std::nullopt}, " ", {EffortKind::NotRequested, std::nullopt}},
  };
  for (const Case& c : cases) {
    runnable::RunnableRouteRequest request;
    request.model = c.model;
    request.model_token = c.model;
    request.harness = "cursor";
    request.selection_kind = "auto";
    request.match_evidence = "passthrough";
    request.effort = "high";
    request.cursor_probe = c.probe;
    runnable::RunnableRoute route = runnable::runnable_route(std::move(request));
    EXPECT_EQ(route.effort, c.expected) << c.model;
    EXPECT_FALSE(route.effort_applied);
    // The evidence stays as passed in, since no slug was swapped in. An applied effort would have
    // raised it to "confirmed".
    EXPECT_EQ(route.routing.match_evidence, "passthrough");
  }
}

TEST(RunnableRouteTest, WithoutASelectedAttemptNoSlugIsUsed) {
  routing::ModelAttempt attempt;
  attempt.harness = "cursor";
  routing::AssessmentRow row;
  row.verdict = "eligible";
  row.harness = "cursor";
  row.candidate_slugs = {"gpt-5-fast"};
  row.chosen_slug = "gpt-5-fast";
  attempt.assessments = {row};
  runnable::RunnableRouteRequest request;
  // The trace has an attempt with a usable slug, but `selected` is still unset, so the slug must
  // be ignored.
  request.route_trace.model_attempts = {attempt};
  // The spaces show where trimming happens: the model handed to the harness becomes "gpt-5", while
  // the recorded model keeps its spaces.
  request.model = " gpt-5 ";
  request.model_token = "fast";
  request.harness = "cursor";
  request.provider_constraint = "openai";
  // Passed by copy and not moved, because the same request is used again below.
  runnable::RunnableRoute unselected = runnable::runnable_route(request);
  EXPECT_EQ(unselected.routing.harness_model, "gpt-5");
  EXPECT_EQ(unselected.routing.harness_model_source, "passthrough");
  EXPECT_EQ(unselected.routing.harness_model_confidence, "unknown");
  EXPECT_TRUE(unselected.routing.candidate_slugs.empty());
  EXPECT_EQ(unselected.routing.provider_constraint, "openai");
  EXPECT_EQ(unselected.routing.model, " gpt-5 ");

  // The only change between the two calls. Selecting the attempt replaces the passthrough name
  // "gpt-5" with its slug "gpt-5-fast" and makes the cached probe the source.
  request.route_trace.selected = routing::SelectedRoute{0, 0};
  runnable::RunnableRoute selected = runnable::runnable_route(request);
  EXPECT_EQ(selected.routing.harness_model, "gpt-5-fast");
  EXPECT_EQ(selected.routing.harness_model_source, "cached-probe");
  EXPECT_EQ(selected.routing.candidate_slugs, Texts{"gpt-5-fast"});
}

}  // namespace
}  // namespace kivo::build::policy::harness_route_test
