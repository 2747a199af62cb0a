/*
 * Renders a route trace as plain text and packs the trace, together with that text, into a routing
 * error.
 */
#include "routing/route_trace.hpp"

#include <memory>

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

AppError routing_error(std::string message, std::string code, RouteTrace trace) {
  // The text has to be rendered before the trace is moved into the shared pointer; rendered later,
  // it would read a moved-from trace.
  std::string text = report::route_trace_text(trace);
  return AppError::Routing{std::move(message), std::move(code), std::make_shared<const RouteTrace>(std::move(trace)),
                           std::move(text)};
}

}  // namespace kivo::routing

namespace kivo::routing::report {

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
      // Rows without a reason get no line, though their harness still shows in the "Tried" list
      // above.
      if (!row.reason) {
        continue;
      }
      out += '\n';
      // Only "blocked" reads as "Skip"; an eligible row that has a reason would also read
      // "Unverified". A blocked codex row with reason r gives "Skip: codex (r)".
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
