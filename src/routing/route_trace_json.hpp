#pragma once

#include <optional>

#include "jsonio/value.hpp"
#include "routing/route_report.hpp"
#include "routing/route_trace.hpp"

namespace kivo::routing::report {

// The trace as a generic JSON value: every object's keys in ascending byte
// order; `selected` and the target source's `path` are null when absent,
// the other optional keys are left out.
jsonio::Value route_trace_value(const RouteTrace& trace);

// The trace with its keys in declared order, for a document that keeps the
// order of its members (the launch bundle); the same keys, values and
// omissions as `route_trace_value`.
jsonio::Value write_route_trace(const RouteTrace& trace);

// The summary as a generic JSON value, keys sorted; null when absent.
jsonio::Value route_choice_value(const std::optional<RouteChoice>& choice);

}  // namespace kivo::routing::report
