/*
 * Checks how a route trace is turned into JSON, plain text and a short route choice. The first
 * group fills the report structs by hand and compares compact JSON, which pins down the keys that
 * print as null and those that are left out. The second builds one full trace through the report
 * functions and compares its output forms with golden files or literal text. Each test builds its
 * own trace, so no state is shared.
 */
#include "routing/route_trace_json.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/targets.hpp"
#include "jsonio/write.hpp"
#include "support/golden.hpp"
#include "support/json_text.hpp"

namespace kivo::routing::report {
namespace {

std::string compact(const RouteTrace& trace) { return test::json_text(route_trace_value(trace)); }

// Sets just the scope. Version, outcome, selection and the attempt list stay at their defaults,
// which the first test relies on.
RouteTrace new_trace() {
  RouteTrace trace;
  trace.scope.mode = "unrestricted";
  trace.scope.enabled_harnesses = {"claude", "codex", "pi", "cursor", "opencode"};
  trace.scope.target_source = {"none", "unset", std::nullopt};
  return trace;
}

TEST(RouteTraceJsonTest, NewTracePrintsSortedWithNulls) {
  EXPECT_EQ(compact(new_trace()),
            "{\"model_attempts\":[],\"outcome\":\"exhausted\",\"scope\":{\"enabled_harnesses\":[\"claude\",\"codex\","
            "\"pi\",\"cursor\",\"opencode\"],\"excluded_harnesses\":[],\"mode\":\"unrestricted\",\"target_source\":{"
            "\"field\":\"none\",\"origin\":\"unset\",\"path\":null}},\"selected\":null,\"version\":3}");
}

// Two rules are held apart here: lists are written even when empty, while an unset optional in an
// attempt or row drops its key instead of printing null.
TEST(RouteTraceJsonTest, AbsentOptionalsAreLeftOutOfAttemptsAndRows) {
  RouteTrace trace = new_trace();
  trace.scope.target_source.path = "kivo.toml";
  ModelAttempt attempt;
  attempt.model_token = "fast";
  attempt.canonical_model = "m";
  attempt.model_source = "alias";
  attempt.source = "alias";
  attempt.selection_kind = "auto";
  attempt.match_evidence = "confirmed";
  attempt.harness = "codex";
  AssessmentRow bare;
  bare.verdict = "eligible";
  bare.harness = "codex";
  bare.installed = true;
  AssessmentRow full = bare;
  full.verdict = "blocked";
  full.reason = "not_installed";
  full.chosen_slug = "s";
  full.chosen_model = "m";
  full.match_evidence = "none";
  full.skip_reason = "not_installed";
  attempt.assessments = {bare, full};
  attempt.diagnostics = {"d"};
  trace.model_attempts.push_back(attempt);
  // The two indices differ, so the expected text would show them swapped. The attempt has just two
  // rows; the index 2 is printed as stored.
  trace.selected = SelectedRoute{0, 2};
  trace.outcome = RouteOutcome::Selected;

  using jsonio::Value;
  using test::json_member;
  Value value = route_trace_value(trace);
  EXPECT_EQ(json_member(json_member(json_member(value, "scope"), "target_source"), "path"), Value::string("kivo.toml"));
  EXPECT_EQ(test::json_text(json_member(value, "selected")), "{\"assessment_index\":2,\"attempt_index\":0}");
  EXPECT_EQ(json_member(value, "outcome"), Value::string("selected"));
  const Value& first = json_member(value, "model_attempts").items()[0];
  EXPECT_EQ(first.find("harness_order_position"), nullptr);
  const std::vector<Value>& rows = json_member(first, "assessments").items();
  EXPECT_EQ(test::json_text(rows[0]),
            "{\"candidate_slugs\":[],\"filtered_slugs\":[],\"harness\":\"codex\",\"installed\":true,\"verdict\":"
            "\"eligible\"}");
  // Five keys as in the bare row, plus reason, chosen_slug, chosen_model, match_evidence and
  // skip_reason: 5 + 5 = 10.
  EXPECT_EQ(rows[1].members().size(), 10u);

  trace.model_attempts[0].harness_order_position = 1;
  EXPECT_EQ(json_member(json_member(route_trace_value(trace), "model_attempts").items()[0], "harness_order_position"),
            Value::integer(1));
}

}  // namespace
}  // namespace kivo::routing::report

namespace kivo::routing::route_trace_golden_test {

using harness::probe::NativeAuthStatus;
using types::Harness;

HarnessAssessment not_installed(std::string harness) {
  HarnessAssessment a;
  a.harness = std::move(harness);
  a.reason = ReasonCode::NotInstalled;
  return a;
}

// One routed model over three candidates: not installed, passed through
// unverified, and the selected one.
RouteTrace full_trace() {
  // The set orders its harnesses by enum value, so the order written here has no effect on the
  // trace.
  RouteTrace trace = report::build_route_trace(
      std::set<Harness>{Harness::Cursor, Harness::Codex, Harness::Claude},
      config::TargetSource{config::TargetSourceField::Targets, config::TargetSourceOrigin::Project, "/p/kivo.toml"},
      std::vector<Harness>{Harness::Pi});
  // No reason is set, yet the text form shows this row as unverified with support_unknown, so that
  // word is derived from the assessment.
  HarnessAssessment passthrough;
  passthrough.harness = "claude";
  passthrough.installed = true;
  passthrough.match_evidence = MatchEvidence::Passthrough;
  HarnessAssessment chosen;
  chosen.harness = "codex";
  chosen.installed = true;
  chosen.candidate_slugs = {"gpt-5", "gpt-5-mini"};
  chosen.filtered_slugs = {"gpt-5"};
  chosen.chosen_slug = "gpt-5";
  chosen.chosen_model = "gpt-5";
  chosen.auth = NativeAuthStatus{NativeAuthStatus::Kind::Authenticated, {}};
  chosen.match_evidence = MatchEvidence::Confirmed;
  RouteAttempt attempt;
  attempt.source = RouteSource::ConfigOrder;
  attempt.selected_by_preference = true;
  attempt.match_evidence = MatchEvidence::Confirmed;
  attempt.harness = "codex";
  attempt.harness_order_position = 1;
  attempt.candidates_tried = {"cursor", "claude", "codex"};
  attempt.assessments = {not_installed("cursor"), passthrough, chosen};
  attempt.diagnostics = {"settings.harness_order contains unrecognized harness `gemini`; skipping"};
  // The attempt goes into the list before the trace is completed with 0, the index of this one
  // entry.
  trace.model_attempts.push_back(report::model_attempt("fast", "gpt-5", "alias", attempt));
  report::complete_route_trace(trace, 0);
  return trace;
}

TEST(RouteTraceGoldenTest, DirectFormKeepsDeclaredOrder) {
  jsonio::JsonResult<std::string> text = jsonio::write(report::write_route_trace(full_trace()), jsonio::Layout::Indented);
  ASSERT_TRUE(text) << text.error().text();
  test::expect_golden("route-trace/direct.json", *text + "\n");
}

TEST(RouteTraceGoldenTest, GenericFormSortsKeys) {
  // Sorting is asked for explicitly in the format, which sets this output apart from the declared
  // order of the direct form.
  jsonio::JsonResult<std::string> text = jsonio::write(
      report::route_trace_value(full_trace()),
      jsonio::Format{.layout = jsonio::Layout::Indented, .keys = jsonio::Keys::Sorted, .floats = jsonio::Floats::Grisu2});
  ASSERT_TRUE(text) << text.error().text();
  test::expect_golden("route-trace/generic.json", *text + "\n");
}

// The rows map to lines in order: cursor gives Skip, claude gives Unverified, and the chosen codex
// row gives none. The diagnostic comes last, word for word, and the text starts with a newline but
// does not end with one.
TEST(RouteTraceGoldenTest, TextFormListsRowsWithReasons) {
  EXPECT_EQ(report::route_trace_text(full_trace()),
            "\nModel: fast (gpt-5)\nTried: cursor, claude, codex\nSkip: cursor (not_installed)\nUnverified: claude "
            "(support_unknown)\nsettings.harness_order contains unrecognized harness `gemini`; skipping");
}

// full_trace does not set a selection kind, so auto is the default showing through. The order
// position 1 is not part of this form. A missing choice prints as null.
TEST(RouteTraceGoldenTest, RouteChoiceOfTheSelectedAttempt) {
  EXPECT_EQ(test::json_text(report::route_choice_value(report::route_choice(full_trace()))),
            "{\"harness\":\"codex\",\"match_evidence\":\"confirmed\",\"selected_by_preference\":true,"
            "\"selection_kind\":\"auto\",\"source\":\"config-order\"}");
  EXPECT_EQ(test::json_text(report::route_choice_value(std::nullopt)), "null");
}

}  // namespace kivo::routing::route_trace_golden_test
