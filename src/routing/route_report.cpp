/*
 * Turns router records into the text-based trace that reports use. A caller builds the trace with
 * its scope, appends attempts to `model_attempts` itself, completes the trace on the adopted one
 * and can then ask for the route summary. Selection is kept as a pair of indexes into the trace,
 * so attempts and rows must not be reordered or removed after completion.
 */
#include "routing/route_report.hpp"

#include <algorithm>

#include "config/targets.hpp"
#include "routing/assessment.hpp"
#include "text/unicode.hpp"

namespace kivo::routing::report {

RouteTrace build_route_trace(const std::optional<std::set<types::Harness>>& enabled,
                             const config::TargetSource& target_source, std::span<const types::Harness> excluded) {
  RouteTrace trace;
  trace.scope.mode = enabled ? "only" : "unrestricted";
  // Walking the fixed order instead of the inputs gives both lists the same stable order and names
  // a repeated exclusion once. A harness that is both enabled and excluded appears in both lists.
  for (types::Harness harness : types::DEFAULT_HARNESS_ORDER) {
    const std::string name(types::descriptor(harness).name);
    if (!enabled || enabled->contains(harness)) {
      trace.scope.enabled_harnesses.push_back(name);
    }
    if (std::find(excluded.begin(), excluded.end(), harness) != excluded.end()) {
      trace.scope.excluded_harnesses.push_back(name);
    }
  }
  trace.scope.target_source.field = std::string(config::target_source_field_label(target_source.field));
  trace.scope.target_source.origin = std::string(config::target_source_origin_label(target_source.origin));
  // A path need not be valid UTF-8, so it is converted lossily for the report; without a path the
  // field stays unset.
  if (target_source.path) {
    trace.scope.target_source.path = text::utf8_lossy(target_source.path->string());
  }
  return trace;
}

// The three texts are taken by value and moved in, while the router's attempt is copied and stays
// usable by the caller. Its enums become label texts here.
ModelAttempt model_attempt(std::string model_token, std::string canonical_model, std::string model_source,
                           const RouteAttempt& attempt) {
  ModelAttempt out;
  out.model_token = std::move(model_token);
  out.canonical_model = std::move(canonical_model);
  out.model_source = std::move(model_source);
  out.source = std::string(route_source_label(attempt.source));
  out.selection_kind = std::string(selection_kind_label(attempt.selection_kind));
  out.selected_by_preference = attempt.selected_by_preference;
  out.match_evidence = std::string(match_evidence_label(attempt.match_evidence));
  out.harness = attempt.harness;
  out.harness_order_position = attempt.harness_order_position;
  out.candidates_tried = attempt.candidates_tried;
  out.assessments = assessment_rows(attempt.assessments);
  out.diagnostics = attempt.diagnostics;
  return out;
}

std::vector<AssessmentRow> assessment_rows(std::span<const HarnessAssessment> assessments) {
  std::vector<AssessmentRow> rows;
  rows.reserve(assessments.size());
  for (const HarnessAssessment& assessment : assessments) {
    AssessmentRow row;
    // The verdict is worked out from the assessment, which does not store one.
    row.verdict = std::string(assessment_verdict_label(assessment_verdict(assessment)));
    // This explanation and the `skip_reason` code below are filled independently, so neither
    // should be derived from the other.
    if (std::optional<std::string_view> reason = availability_reason(assessment)) {
      row.reason = std::string(*reason);
    }
    row.harness = assessment.harness;
    row.installed = assessment.installed;
    row.candidate_slugs = assessment.candidate_slugs;
    row.filtered_slugs = assessment.filtered_slugs;
    row.chosen_slug = assessment.chosen_slug;
    row.chosen_model = assessment.chosen_model;
    // Unset evidence stays absent in a row, unlike in an attempt, where it is reported as "none".
    if (assessment.match_evidence) {
      row.match_evidence = std::string(match_evidence_label(*assessment.match_evidence));
    }
    if (assessment.reason) {
      row.skip_reason = std::string(reason_code_label(*assessment.reason));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void complete_route_trace(RouteTrace& trace, std::size_t adopted_attempt) {
  // Clearing the old result first makes each early exit mean Exhausted, and lets a trace be
  // completed again on another attempt.
  trace.selected.reset();
  trace.outcome = RouteOutcome::Exhausted;
  // An index past the end means no attempt was adopted; with no attempts even index 0 ends here.
  if (adopted_attempt >= trace.model_attempts.size()) {
    return;
  }
  const ModelAttempt& attempt = trace.model_attempts[adopted_attempt];
  for (std::size_t i = 0; i < attempt.assessments.size(); ++i) {
    const AssessmentRow& row = attempt.assessments[i];
    // For an attempt on "pi" with the rows "claude" (blocked) and "pi" (eligible), row 0 fails on
    // the name and row 1 is selected. An unverified row also qualifies, since only "blocked" is
    // refused.
    if (row.harness == attempt.harness && row.verdict != "blocked") {
      trace.selected = SelectedRoute{adopted_attempt, i};
      trace.outcome = RouteOutcome::Selected;
      return;
    }
  }
}

ModelAttempt unrouted_model_attempt(std::string model_token, std::string canonical_model, std::string model_source) {
  ModelAttempt attempt;
  attempt.model_token = std::move(model_token);
  attempt.canonical_model = std::move(canonical_model);
  attempt.model_source = std::move(model_source);
  // With no assessment rows, completing a trace on this attempt leaves it Exhausted.
  attempt.match_evidence = "none";
  return attempt;
}

std::optional<RouteChoice> route_choice(const RouteTrace& trace) {
  // Besides a missing selection, this catches an index that no longer fits the attempt list.
  if (!trace.selected || trace.selected->attempt_index >= trace.model_attempts.size()) {
    return std::nullopt;
  }
  const ModelAttempt& attempt = trace.model_attempts[trace.selected->attempt_index];
  // The texts are copied, so the summary does not depend on the trace staying alive.
  return RouteChoice{attempt.harness, attempt.source, attempt.selection_kind, attempt.selected_by_preference,
                     attempt.match_evidence};
}

}  // namespace kivo::routing::report
