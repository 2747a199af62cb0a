/*
 * Checks how routing results become a trace that can be reported. build_route_trace records the
 * scope and starts with no attempts and no selection; model attempts are then appended, and
 * complete_route_trace settles the outcome for the attempt at a given index. route_choice and
 * route_trace_text read the trace after that, so the order of these steps matters. The second half
 * covers the step before, in which assessments and route attempts are turned into rows of text.
 */
#include "routing/route_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/targets.hpp"

namespace kivo::routing::route_trace_build_test {

using types::Harness;
using Texts = std::vector<std::string>;

TEST(RouteTraceBuildTest, ScopeListsHarnessesInRoutingOrder) {
  struct Case {
    std::string name;
    // No value gives the mode "unrestricted" and lists the full set of harnesses, while a set that
    // is present, even an empty one, gives "only" and lists just its members.
    std::optional<std::set<Harness>> enabled;
    std::vector<Harness> excluded;
    std::string mode;
    Texts enabled_names;
    // Exclusions are reported once each in routing order, so Cursor, Claude, Cursor becomes
    // claude, cursor. They are not subtracted from the enabled names, which still list both.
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
    // A new trace already counts as exhausted; only completing it on an attempt with a usable row
    // changes that.
    EXPECT_EQ(trace.outcome, RouteOutcome::Exhausted);
  }
}

TEST(RouteTraceBuildTest, TargetSourceTakesLabelsAndTheLossyPath) {
  RouteTrace none = report::build_route_trace(std::nullopt, config::TargetSource{}, {});
  EXPECT_EQ(none.scope.target_source.field, "none");
  EXPECT_EQ(none.scope.target_source.origin, "unset");
  // An unset source still has text labels, but its path stays without a value instead of becoming
  // empty text.
  EXPECT_EQ(none.scope.target_source.path, std::nullopt);

  // The byte 0xff can never occur in UTF-8, so this path cannot be reported as it stands. The
  // expected text below has the bytes ef bf bd in its place, which encode the replacement
  // character U+FFFD. The slash after each escape also ends it, since a hex escape takes in every
  // hex digit that follows.
  config::TargetSource local{config::TargetSourceField::ManagedRoot, config::TargetSourceOrigin::Local,
                             std::filesystem::path("/p/\xff/kivo.local.toml")};
  RouteTrace trace = report::build_route_trace(std::nullopt, local, {});
  EXPECT_EQ(trace.scope.target_source.field, "managed_root");
  EXPECT_EQ(trace.scope.target_source.origin, "local");
  EXPECT_EQ(trace.scope.target_source.path, "/p/\xef\xbf\xbd/kivo.local.toml");
}

// Sets only the fields that selection looks at here, the harness and the verdict.
AssessmentRow assessed(std::string harness, std::string verdict) {
  AssessmentRow row;
  row.harness = std::move(harness);
  row.verdict = std::move(verdict);
  return row;
}

// Varies only the harness and its rows. The fixed source, selection kind and evidence are the
// texts that route_choice must later hand back.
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
  // Row 0 belongs to another harness and row 1 is blocked, so row 2 is taken. An unverified row is
  // good enough, and the eligible row 3 after it does not win by being better.
  report::complete_route_trace(trace, 0);
  ASSERT_TRUE(trace.selected);
  EXPECT_EQ(trace.selected->attempt_index, 0u);
  EXPECT_EQ(trace.selected->assessment_index, 2u);
  EXPECT_EQ(trace.outcome, RouteOutcome::Selected);
  EXPECT_EQ(report::route_choice(trace), (RouteChoice{"codex", "provider", "auto", false, "confirmed"}));

  // The second attempt adopted: it selected nothing.
  trace.model_attempts.push_back(attempt_on("", {assessed("claude", "blocked")}));
  // Completing again replaces the earlier result: the selection of attempt 0 must be cleared and
  // not linger. The empty harness name matches no row, so nothing takes its place.
  report::complete_route_trace(trace, 1);
  EXPECT_FALSE(trace.selected);
  EXPECT_EQ(trace.outcome, RouteOutcome::Exhausted);
  EXPECT_EQ(report::route_choice(trace), std::nullopt);

  // Harness names compare byte for byte.
  trace.model_attempts.push_back(attempt_on("Codex", {assessed("codex", "eligible")}));
  // "Codex" does not equal "codex", so even an eligible row leaves the trace without a selection.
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
  // Evidence is the one text that defaults to a word, "none", while the other routing texts stay
  // empty.
  EXPECT_EQ(attempt.match_evidence, "none");
  EXPECT_FALSE(attempt.selected_by_preference);
  EXPECT_FALSE(attempt.harness_order_position);
  EXPECT_TRUE(attempt.candidates_tried.empty() && attempt.assessments.empty() && attempt.diagnostics.empty());
}

}  // namespace kivo::routing::route_trace_build_test

namespace kivo::routing::assessment_rows_test {

using harness::probe::NativeAuthStatus;
using Kind = NativeAuthStatus::Kind;

// Leaves the reason unset, so that the verdict has to be worked out from the evidence and the
// login status alone.
HarnessAssessment installed_with(std::optional<MatchEvidence> evidence, std::optional<Kind> auth) {
  HarnessAssessment a;
  a.harness = "pi";
  a.installed = true;
  a.match_evidence = evidence;
  if (auth) {
    a.auth = NativeAuthStatus{*auth, {}};
  }
  return a;
}

TEST(AssessmentRowsTest, VerdictReasonAndCodes) {
  struct Case {
    std::string name;
    HarnessAssessment assessment;
    std::string verdict;
    // Worked out when the assessment carries no reason: confirmed evidence with a login that does
    // not apply gives "auth_unchecked", for example. An eligible row has none.
    std::optional<std::string> reason;
    std::optional<std::string> evidence;
    // Filled only when the assessment itself carries a reason code, so a blocked row with a
    // derived reason has none. The two texts can differ for one code: PiIncompatible reads
    // "incompatible_harness" as the reason but "pi_incompatible" here.
    std::optional<std::string> skip_reason;
  };
  HarnessAssessment not_installed;
  not_installed.harness = "cursor";
  not_installed.reason = ReasonCode::NotInstalled;
  HarnessAssessment incompatible = installed_with(std::nullopt, std::nullopt);
  incompatible.reason = ReasonCode::PiIncompatible;
  const std::vector<Case> cases = {
      {"confirmed, login not applicable", installed_with(MatchEvidence::Confirmed, Kind::NotApplicable), "unverified",
       "auth_unchecked", "confirmed", std::nullopt},
      {"confirmed, authenticated", installed_with(MatchEvidence::Confirmed, Kind::Authenticated), "eligible",
       std::nullopt, "confirmed", std::nullopt},
      {"constrained, listing ok", installed_with(MatchEvidence::Constrained, Kind::ListingOk), "eligible", std::nullopt,
       "constrained", std::nullopt},
      {"passthrough", installed_with(MatchEvidence::Passthrough, std::nullopt), "unverified", "support_unknown",
       "passthrough", std::nullopt},
      {"login unavailable", installed_with(MatchEvidence::Confirmed, Kind::Unavailable), "blocked",
       "native_auth_unavailable", "confirmed", std::nullopt},
      {"no evidence", installed_with(std::nullopt, std::nullopt), "blocked", "no_model_match", std::nullopt,
       std::nullopt},
      {"not installed", not_installed, "blocked", "not_installed", std::nullopt, "not_installed"},
      {"the code stays as it is", incompatible, "blocked", "incompatible_harness", std::nullopt, "pi_incompatible"},
  };
  for (const Case& c : cases) {
    // One assessment goes in and one row must come out; the size is asserted first because the
    // checks below index row 0.
    std::vector<AssessmentRow> rows = report::assessment_rows(std::vector<HarnessAssessment>{c.assessment});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].verdict, c.verdict) << c.name;
    EXPECT_EQ(rows[0].reason, c.reason) << c.name;
    EXPECT_EQ(rows[0].match_evidence, c.evidence) << c.name;
    EXPECT_EQ(rows[0].skip_reason, c.skip_reason) << c.name;
    EXPECT_EQ(rows[0].harness, c.assessment.harness) << c.name;
    EXPECT_EQ(rows[0].installed, c.assessment.installed) << c.name;
  }
}

TEST(AssessmentRowsTest, AttemptWithoutPositionOrSelection) {
  RouteAttempt attempt;
  attempt.candidates_tried = {"cursor"};
  HarnessAssessment blocked;
  blocked.harness = "cursor";
  blocked.reason = ReasonCode::NotInstalled;
  attempt.assessments = {blocked};
  // The attempt sets neither source nor selection kind, so "provider" and "auto" below are what a
  // default RouteAttempt reports.
  ModelAttempt reported = report::model_attempt("m", "m", "passthrough", attempt);
  EXPECT_EQ(reported.source, "provider");
  EXPECT_EQ(reported.selection_kind, "auto");
  EXPECT_EQ(reported.match_evidence, "none");
  EXPECT_EQ(reported.harness, "");
  EXPECT_FALSE(reported.harness_order_position);

  RouteTrace trace = report::build_route_trace(std::nullopt, config::TargetSource{}, {});
  trace.model_attempts.push_back(reported);
  report::complete_route_trace(trace, 0);
  EXPECT_FALSE(trace.selected);
  EXPECT_EQ(trace.outcome, RouteOutcome::Exhausted);
  // The text opens with a line break, and the skip line shows the skip reason in brackets. Nothing
  // was selected, so it ends after that line.
  EXPECT_EQ(report::route_trace_text(trace), "\nModel: m (m)\nTried: cursor\nSkip: cursor (not_installed)");
}

}  // namespace kivo::routing::assessment_rows_test
