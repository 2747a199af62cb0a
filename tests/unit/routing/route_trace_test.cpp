/*
 * Checks the defaults of a fresh route trace and the plain text form of a hand-built one.
 */
#include "routing/route_trace.hpp"

#include <gtest/gtest.h>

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

// A row with a reason becomes one line, here Unverified. The claude row is eligible and has no
// reason, so it leaves no line, though it still sits in the assessments.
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
