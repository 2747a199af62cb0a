#include "routing/route_trace_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo::routing::report {
namespace {

std::string compact(const RouteTrace& trace) { return route_trace_value(trace).dump(); }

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
  trace.selected = SelectedRoute{0, 2};
  trace.outcome = RouteOutcome::Selected;

  nlohmann::json value = route_trace_value(trace);
  EXPECT_EQ(value["scope"]["target_source"]["path"], "kivo.toml");
  EXPECT_EQ(value["selected"].dump(), "{\"assessment_index\":2,\"attempt_index\":0}");
  EXPECT_EQ(value["outcome"], "selected");
  const nlohmann::json& first = value["model_attempts"][0];
  EXPECT_FALSE(first.contains("harness_order_position"));
  EXPECT_EQ(first["assessments"][0].dump(),
            "{\"candidate_slugs\":[],\"filtered_slugs\":[],\"harness\":\"codex\",\"installed\":true,\"verdict\":"
            "\"eligible\"}");
  EXPECT_EQ(first["assessments"][1].size(), 10u);

  trace.model_attempts[0].harness_order_position = 1;
  EXPECT_EQ(route_trace_value(trace)["model_attempts"][0]["harness_order_position"], 1);
}

}  // namespace
}  // namespace kivo::routing::report
