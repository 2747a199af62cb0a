#include "routing/route_trace.hpp"

#include <algorithm>

#include "config/targets.hpp"
#include "text/unicode.hpp"

namespace kivo::routing {

const char* route_outcome_label(RouteOutcome outcome) {
  switch (outcome) {
    case RouteOutcome::Selected:
      return "selected";
    case RouteOutcome::Exhausted:
      return "exhausted";
    case RouteOutcome::ExplicitConstraintError:
      return "explicit_constraint_error";
  }
  return "exhausted";
}

}  // namespace kivo::routing

namespace kivo::routing::report {

RouteTrace build_route_trace(const std::optional<std::set<types::Harness>>& enabled,
                             const config::TargetSource& target_source, std::span<const types::Harness> excluded) {
  RouteTrace trace;
  trace.scope.mode = enabled ? "only" : "unrestricted";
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
  if (target_source.path) {
    trace.scope.target_source.path = text::utf8_lossy(target_source.path->string());
  }
  return trace;
}

void complete_route_trace(RouteTrace& trace, std::size_t adopted_attempt) {
  trace.selected.reset();
  trace.outcome = RouteOutcome::Exhausted;
  if (adopted_attempt >= trace.model_attempts.size()) {
    return;
  }
  const ModelAttempt& attempt = trace.model_attempts[adopted_attempt];
  for (std::size_t i = 0; i < attempt.assessments.size(); ++i) {
    const AssessmentRow& row = attempt.assessments[i];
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
  attempt.match_evidence = "none";
  return attempt;
}

std::optional<RouteChoice> route_choice(const RouteTrace& trace) {
  if (!trace.selected || trace.selected->attempt_index >= trace.model_attempts.size()) {
    return std::nullopt;
  }
  const ModelAttempt& attempt = trace.model_attempts[trace.selected->attempt_index];
  return RouteChoice{attempt.harness, attempt.source, attempt.selection_kind, attempt.selected_by_preference,
                     attempt.match_evidence};
}

std::string route_trace_text(const RouteTrace& trace) {
  std::string out;
  for (const ModelAttempt& attempt : trace.model_attempts) {
    out += "\nModel: ";
    out += attempt.model_token;
    out += " (";
    out += attempt.canonical_model;
    out += ")\nTried: ";
    for (std::size_t i = 0; i < attempt.candidates_tried.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      out += attempt.candidates_tried[i];
    }
    for (const AssessmentRow& row : attempt.assessments) {
      if (!row.reason) {
        continue;
      }
      out += '\n';
      out += row.verdict == "blocked" ? "Skip" : "Unverified";
      out += ": ";
      out += row.harness;
      out += " (";
      out += *row.reason;
      out += ')';
    }
    for (const std::string& diagnostic : attempt.diagnostics) {
      out += '\n';
      out += diagnostic;
    }
  }
  return out;
}

}  // namespace kivo::routing::report
