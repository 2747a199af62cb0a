/*
 * Converts a route trace, and the short summary of a route choice, into JSON values. One builder
 * per nested record produces an object, and write_route_trace assembles them from the outside in.
 * That function is the single source of the trace's shape: the sorted form is made by reordering
 * its result, so a key added here appears in both.
 */
#include "routing/route_trace_json.hpp"

namespace kivo::routing::report {
namespace {

using jsonio::Value;

Value trace_text(const std::string& text) { return Value::string(text); }

// Leaves the key out altogether when there is no value, so an empty string, which is written,
// stays distinct from an absent one.
void insert_trace_optional(Value& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object.insert(key, Value::string(*value));
  }
}

// The insertions follow the field order of AssessmentRow, since the unsorted form exposes the
// order in which keys are inserted.
Value assessment_document(const AssessmentRow& row) {
  Value out = Value::object();
  out.insert("verdict", trace_text(row.verdict));
  insert_trace_optional(out, "reason", row.reason);
  out.insert("harness", trace_text(row.harness));
  out.insert("installed", Value::boolean(row.installed));
  out.insert("candidate_slugs", jsonio::string_array(row.candidate_slugs));
  out.insert("filtered_slugs", jsonio::string_array(row.filtered_slugs));
  insert_trace_optional(out, "chosen_slug", row.chosen_slug);
  insert_trace_optional(out, "chosen_model", row.chosen_model);
  insert_trace_optional(out, "match_evidence", row.match_evidence);
  insert_trace_optional(out, "skip_reason", row.skip_reason);
  return out;
}

Value attempt_document(const ModelAttempt& attempt) {
  Value out = Value::object();
  out.insert("model_token", trace_text(attempt.model_token));
  out.insert("canonical_model", trace_text(attempt.canonical_model));
  out.insert("model_source", trace_text(attempt.model_source));
  out.insert("source", trace_text(attempt.source));
  out.insert("selection_kind", trace_text(attempt.selection_kind));
  out.insert("selected_by_preference", Value::boolean(attempt.selected_by_preference));
  out.insert("match_evidence", trace_text(attempt.match_evidence));
  out.insert("harness", trace_text(attempt.harness));
  // Tested for presence, not for a non-zero value: the first entry of the configured order has
  // position 0, and that must still be written.
  if (attempt.harness_order_position) {
    out.insert("harness_order_position", Value::unsigned_integer(*attempt.harness_order_position));
  }
  out.insert("candidates_tried", jsonio::string_array(attempt.candidates_tried));
  std::vector<Value> rows;
  rows.reserve(attempt.assessments.size());
  for (const AssessmentRow& row : attempt.assessments) {
    // Rows are added in vector order without skipping any, so an index into the attempt's
    // assessments is also the index into this array.
    rows.push_back(assessment_document(row));
  }
  out.insert("assessments", Value::array(std::move(rows)));
  out.insert("diagnostics", jsonio::string_array(attempt.diagnostics));
  return out;
}

Value scope_document(const RouteScope& scope) {
  Value target = Value::object();
  target.insert("field", trace_text(scope.target_source.field));
  target.insert("origin", trace_text(scope.target_source.origin));
  target.insert("path", scope.target_source.path ? Value::string(*scope.target_source.path) : Value::null());
  Value out = Value::object();
  out.insert("mode", trace_text(scope.mode));
  out.insert("enabled_harnesses", jsonio::string_array(scope.enabled_harnesses));
  out.insert("target_source", std::move(target));
  out.insert("excluded_harnesses", jsonio::string_array(scope.excluded_harnesses));
  return out;
}

}  // namespace

// Moving an insertion here changes the document that keeps member order, while the sorted form
// stays the same.
Value write_route_trace(const RouteTrace& trace) {
  Value out = Value::object();
  out.insert("version", Value::unsigned_integer(trace.version));
  out.insert("scope", scope_document(trace.scope));
  std::vector<Value> attempts;
  attempts.reserve(trace.model_attempts.size());
  for (const ModelAttempt& attempt : trace.model_attempts) {
    attempts.push_back(attempt_document(attempt));
  }
  out.insert("model_attempts", Value::array(std::move(attempts)));
  if (trace.selected) {
    Value selected = Value::object();
    selected.insert("attempt_index", Value::unsigned_integer(trace.selected->attempt_index));
    selected.insert("assessment_index", Value::unsigned_integer(trace.selected->assessment_index));
    out.insert("selected", std::move(selected));
  } else {
    out.insert("selected", Value::null());
  }
  out.insert("outcome", Value::string(route_outcome_label(trace.outcome)));
  return out;
}

// The generic form is the direct one with its keys sorted.
Value route_trace_value(const RouteTrace& trace) { return jsonio::sorted(write_route_trace(trace)); }

// Unlike the trace, this object does not pass through the sorting step: its keys are already
// listed in ascending byte order, with "selected_by_preference" before "selection_kind" because
// 'e' sorts before 'i'. A new key has to be put in its sorted place.
Value route_choice_value(const std::optional<RouteChoice>& choice) {
  if (!choice) {
    return Value::null();
  }
  return Value::object({{"harness", Value::string(choice->harness)},
                        {"match_evidence", Value::string(choice->match_evidence)},
                        {"selected_by_preference", Value::boolean(choice->selected_by_preference)},
                        {"selection_kind", Value::string(choice->selection_kind)},
                        {"source", Value::string(choice->source)}});
}

}  // namespace kivo::routing::report
