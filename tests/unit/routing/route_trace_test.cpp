#include "routing/route_trace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/targets.hpp"

namespace kivo::routing {
namespace {

TEST(RouteTraceTest, NewTraceIsEmptyAndExhausted) {
  RouteTrace trace;
  EXPECT_EQ(trace.version, 3u);
  EXPECT_TRUE(trace.model_attempts.empty());
  EXPECT_FALSE(trace.selected.has_value());
  EXPECT_STREQ(route_outcome_label(trace.outcome), "exhausted");
  EXPECT_EQ(report::route_trace_text(trace), "");
}

TEST(RouteTraceTest, TextLabelsUnverifiedRowsAndSkipsRowsWithoutReason) {
  RouteTrace trace;
  ModelAttempt attempt;
  attempt.model_token = "gpt";
  attempt.canonical_model = "gpt-5";
  attempt.candidates_tried = {"codex"};
  AssessmentRow row;
  row.verdict = "unverified";
  row.harness = "codex";
  row.reason = "native_auth_unavailable";
  AssessmentRow silent;
  silent.verdict = "eligible";
  silent.harness = "claude";
  attempt.assessments = {row, silent};
  trace.model_attempts = {attempt};
  EXPECT_EQ(report::route_trace_text(trace), "\nModel: gpt (gpt-5)\nTried: codex\nUnverified: codex (native_auth_unavailable)");
}

}  // namespace
}  // namespace kivo::routing

namespace kivo::routing::route_trace_build_test {

using types::Harness;
using Texts = std::vector<std::string>;

TEST(RouteTraceBuildTest, ScopeListsHarnessesInRoutingOrder) {
  struct Case {
    std::string name;
    std::optional<std::set<Harness>> enabled;
    std::vector<Harness> excluded;
    std::string mode;
    Texts enabled_names;
    Texts excluded_names;
  };
  const std::vector<Case> cases = {
      {"no set", std::nullopt, {}, "unrestricted", {"claude", "codex", "pi", "cursor", "opencode"}, {}},
      {"two", std::set<Harness>{Harness::Opencode, Harness::Claude}, {}, "only", {"claude", "opencode"}, {}},
      {"excluded once each",
       std::nullopt,
       {Harness::Cursor, Harness::Claude, Harness::Cursor},
       "unrestricted",
       {"claude", "codex", "pi", "cursor", "opencode"},
       {"claude", "cursor"}},
      {"empty set", std::set<Harness>{}, {}, "only", {}, {}},
  };
  for (const Case& c : cases) {
    RouteTrace trace = report::build_route_trace(c.enabled, config::TargetSource{}, c.excluded);
    EXPECT_EQ(trace.scope.mode, c.mode) << c.name;
    EXPECT_EQ(trace.scope.enabled_harnesses, c.enabled_names) << c.name;
    EXPECT_EQ(trace.scope.excluded_harnesses, c.excluded_names) << c.name;
    EXPECT_EQ(trace.version, 3u);
    EXPECT_TRUE(trace.model_attempts.empty());
    EXPECT_FALSE(trace.selected);
    EXPECT_EQ(trace.outcome, RouteOutcome::Exhausted);
  }
}

TEST(RouteTraceBuildTest, TargetSourceTakesLabelsAndTheLossyPath) {
  RouteTrace none = report::build_route_trace(std::nullopt, config::TargetSource{}, {});
  EXPECT_EQ(none.scope.target_source.field, "none");
  EXPECT_EQ(none.scope.target_source.origin, "unset");
  EXPECT_EQ(none.scope.target_source.path, std::nullopt);

  config::TargetSource local{config::TargetSourceField::ManagedRoot, config::TargetSourceOrigin::Local,
                             std::filesystem::path("/p/\xff/kivo.local.toml")};
  RouteTrace trace = report::build_route_trace(std::nullopt, local, {});
  EXPECT_EQ(trace.scope.target_source.field, "managed_root");
  EXPECT_EQ(trace.scope.target_source.origin, "local");
  EXPECT_EQ(trace.scope.target_source.path, "/p/\xef\xbf\xbd/kivo.local.toml");
}

AssessmentRow assessed(std::string harness, std::string verdict) {
  AssessmentRow row;
  row.harness = std::move(harness);
  row.verdict = std::move(verdict);
  return row;
}

ModelAttempt attempt_on(std::string harness, std::vector<AssessmentRow> rows) {
  ModelAttempt attempt;
  attempt.model_token = "fast";
  attempt.canonical_model = "gpt-5";
  attempt.model_source = "alias";
  attempt.source = "provider";
  attempt.selection_kind = "auto";
  attempt.match_evidence = "confirmed";
  attempt.harness = std::move(harness);
  attempt.assessments = std::move(rows);
  return attempt;
}

TEST(RouteTraceBuildTest, CompletingSelectsTheFirstUnblockedRowOfTheAttemptsHarness) {
  RouteTrace trace = report::build_route_trace(std::nullopt, config::TargetSource{}, {});
  // The first codex row is blocked; the third row is codex and unverified.
  trace.model_attempts.push_back(attempt_on(
      "codex", {assessed("claude", "eligible"), assessed("codex", "blocked"), assessed("codex", "unverified"),
                assessed("codex", "eligible")}));
  report::complete_route_trace(trace, 0);
  ASSERT_TRUE(trace.selected);
  EXPECT_EQ(trace.selected->attempt_index, 0u);
  EXPECT_EQ(trace.selected->assessment_index, 2u);
  EXPECT_EQ(trace.outcome, RouteOutcome::Selected);
  EXPECT_EQ(report::route_choice(trace), (RouteChoice{"codex", "provider", "auto", false, "confirmed"}));

  // The second attempt adopted: it selected nothing.
  trace.model_attempts.push_back(attempt_on("", {assessed("claude", "blocked")}));
  report::complete_route_trace(trace, 1);
  EXPECT_FALSE(trace.selected);
  EXPECT_EQ(trace.outcome, RouteOutcome::Exhausted);
  EXPECT_EQ(report::route_choice(trace), std::nullopt);

  // Harness names compare byte for byte.
  trace.model_attempts.push_back(attempt_on("Codex", {assessed("codex", "eligible")}));
  report::complete_route_trace(trace, 2);
  EXPECT_EQ(trace.outcome, RouteOutcome::Exhausted);
}

TEST(RouteTraceBuildTest, UnroutedAttemptCarriesOnlyTheModelTexts) {
  ModelAttempt attempt = report::unrouted_model_attempt("fast", "gpt-5", "alias");
  EXPECT_EQ(attempt.model_token, "fast");
  EXPECT_EQ(attempt.canonical_model, "gpt-5");
  EXPECT_EQ(attempt.model_source, "alias");
  EXPECT_EQ(attempt.source, "");
  EXPECT_EQ(attempt.selection_kind, "");
  EXPECT_EQ(attempt.harness, "");
  EXPECT_EQ(attempt.match_evidence, "none");
  EXPECT_FALSE(attempt.selected_by_preference);
  EXPECT_FALSE(attempt.harness_order_position);
  EXPECT_TRUE(attempt.candidates_tried.empty() && attempt.assessments.empty() && attempt.diagnostics.empty());
}

}  // namespace kivo::routing::route_trace_build_test
