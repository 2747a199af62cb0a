#include "routing/route_trace_json.hpp"

#include <nlohmann/json.hpp>

namespace kivo::routing::report {
namespace {

using nlohmann::json;

void put_optional(json& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object[key] = *value;
  }
}

json assessment_value(const AssessmentRow& row) {
  json out = json::object();
  out["verdict"] = row.verdict;
  put_optional(out, "reason", row.reason);
  out["harness"] = row.harness;
  out["installed"] = row.installed;
  out["candidate_slugs"] = row.candidate_slugs;
  out["filtered_slugs"] = row.filtered_slugs;
  put_optional(out, "chosen_slug", row.chosen_slug);
  put_optional(out, "chosen_model", row.chosen_model);
  put_optional(out, "match_evidence", row.match_evidence);
  put_optional(out, "skip_reason", row.skip_reason);
  return out;
}

json attempt_value(const ModelAttempt& attempt) {
  json out = json::object();
  out["model_token"] = attempt.model_token;
  out["canonical_model"] = attempt.canonical_model;
  out["model_source"] = attempt.model_source;
  out["source"] = attempt.source;
  out["selection_kind"] = attempt.selection_kind;
  out["selected_by_preference"] = attempt.selected_by_preference;
  out["match_evidence"] = attempt.match_evidence;
  out["harness"] = attempt.harness;
  if (attempt.harness_order_position) {
    out["harness_order_position"] = *attempt.harness_order_position;
  }
  out["candidates_tried"] = attempt.candidates_tried;
  json assessments = json::array();
  for (const AssessmentRow& row : attempt.assessments) {
    assessments.push_back(assessment_value(row));
  }
  out["assessments"] = std::move(assessments);
  out["diagnostics"] = attempt.diagnostics;
  return out;
}

json scope_value(const RouteScope& scope) {
  json target = json::object();
  target["field"] = scope.target_source.field;
  target["origin"] = scope.target_source.origin;
  target["path"] = scope.target_source.path ? json(*scope.target_source.path) : json(nullptr);
  json out = json::object();
  out["mode"] = scope.mode;
  out["enabled_harnesses"] = scope.enabled_harnesses;
  out["target_source"] = std::move(target);
  out["excluded_harnesses"] = scope.excluded_harnesses;
  return out;
}

}  // namespace

json route_trace_value(const RouteTrace& trace) {
  json out = json::object();
  out["version"] = trace.version;
  out["scope"] = scope_value(trace.scope);
  json attempts = json::array();
  for (const ModelAttempt& attempt : trace.model_attempts) {
    attempts.push_back(attempt_value(attempt));
  }
  out["model_attempts"] = std::move(attempts);
  if (trace.selected) {
    out["selected"] = json{{"attempt_index", trace.selected->attempt_index},
                           {"assessment_index", trace.selected->assessment_index}};
  } else {
    out["selected"] = nullptr;
  }
  out["outcome"] = route_outcome_label(trace.outcome);
  return out;
}

}  // namespace kivo::routing::report
