#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"

namespace kivo::routing {

// How a route was reported. Texts are kept as their labels: the trace is a
// report, read back only by people and by the JSON writers.

enum class RouteOutcome : std::uint8_t { Selected, Exhausted, ExplicitConstraintError };

struct TargetSource {
  std::string field;                // "targets", "managed_root" or "none"
  std::string origin;               // "project", "local" or "unset"
  std::optional<std::string> path;  // the manifest's path, as stored
};

struct RouteScope {
  std::string mode;                           // "only" or "unrestricted"
  std::vector<std::string> enabled_harnesses;  // in claude, codex, pi, cursor, opencode order
  TargetSource target_source;
  std::vector<std::string> excluded_harnesses;
};

struct SelectedRoute {
  std::uint64_t attempt_index = 0;
  std::uint64_t assessment_index = 0;
};

struct AssessmentRow {
  std::string verdict;  // "eligible", "unverified" or "blocked"
  std::optional<std::string> reason;
  std::string harness;
  bool installed = false;
  std::vector<std::string> candidate_slugs;
  std::vector<std::string> filtered_slugs;
  std::optional<std::string> chosen_slug;
  std::optional<std::string> chosen_model;
  std::optional<std::string> match_evidence;
  std::optional<std::string> skip_reason;
};

struct ModelAttempt {
  std::string model_token;
  std::string canonical_model;
  std::string model_source;
  std::string source;
  std::string selection_kind;
  bool selected_by_preference = false;
  std::string match_evidence;
  std::string harness;
  std::optional<std::uint64_t> harness_order_position;
  std::vector<std::string> candidates_tried;
  std::vector<AssessmentRow> assessments;
  std::vector<std::string> diagnostics;
};

struct RouteTrace {
  std::uint32_t version = 3;
  RouteScope scope;
  std::vector<ModelAttempt> model_attempts;
  std::optional<SelectedRoute> selected;
  RouteOutcome outcome = RouteOutcome::Exhausted;
};

const char* route_outcome_label(RouteOutcome outcome);

// `AppError::Routing` holding `trace`, its text form rendered once.
AppError routing_error(std::string message, std::string code, RouteTrace trace);

}  // namespace kivo::routing

namespace kivo::routing::report {

// The text appended to a routing error's message; every piece starts with a
// line break, so a trace without attempts adds nothing.
std::string route_trace_text(const RouteTrace& trace);

}  // namespace kivo::routing::report
