#pragma once

#include <nlohmann/json_fwd.hpp>

#include "routing/route_trace.hpp"

namespace kivo::routing::report {

// The trace as a generic JSON value: every object's keys print in ascending
// byte order; `selected` and the target source's `path` are null when
// absent, the other optional keys are left out.
nlohmann::json route_trace_value(const RouteTrace& trace);

}  // namespace kivo::routing::report
