#pragma once

// Building a route trace from the router's records: start it with the
// scope, append one attempt per routed model, then complete it on the
// attempt the caller adopted.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "routing/route_records.hpp"
#include "routing/route_trace.hpp"
#include "types/harness.hpp"

namespace kivo::config {
struct TargetSource;
}  // namespace kivo::config

namespace kivo::routing {

// The "route" summary of a selected attempt.
struct RouteChoice {
  std::string harness;
  std::string source;
  std::string selection_kind;
  bool selected_by_preference = false;
  std::string match_evidence;

  bool operator==(const RouteChoice&) const = default;
};

}  // namespace kivo::routing

namespace kivo::routing::report {

// A new trace: its scope filled, no attempts, nothing selected, exhausted.
// `enabled` none means every harness; the scope lists harness names in the
// order claude, codex, pi, cursor, opencode, each excluded one once.
RouteTrace build_route_trace(const std::optional<std::set<types::Harness>>& enabled,
                             const config::TargetSource& target_source, std::span<const types::Harness> excluded);

// One routed model as reported: the caller's three model texts and the
// router's attempt. The caller appends it to `model_attempts`.
ModelAttempt model_attempt(std::string model_token, std::string canonical_model, std::string model_source,
                           const RouteAttempt& attempt);

// The assessments as reported, in their order: verdict by the router's own
// rule, the reason reports show, the reason code unchanged.
std::vector<AssessmentRow> assessment_rows(std::span<const HarnessAssessment> assessments);

// Completes a trace on the attempt the caller adopted: the first row of
// that attempt that names the attempt's harness and is not blocked is the
// selected route (outcome Selected); without one nothing is selected and
// the outcome is Exhausted.
void complete_route_trace(RouteTrace& trace, std::size_t adopted_attempt);

// The attempt of a caller whose explicit harness constraint failed before
// any routing: only the three model texts, evidence "none".
ModelAttempt unrouted_model_attempt(std::string model_token, std::string canonical_model, std::string model_source);

// The summary of the attempt `selected` points to; none without a selection.
std::optional<RouteChoice> route_choice(const RouteTrace& trace);

}  // namespace kivo::routing::report
