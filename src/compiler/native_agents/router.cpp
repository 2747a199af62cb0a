/*
 * Answers routing requests with an assessor built over the probe host anew for each call, and
 * passes on that host's Cursor result unchanged.
 */
#include "compiler/native_agents/router.hpp"

#include "routing/assessment.hpp"
#include "routing/router.hpp"

namespace kivo::compiler::native_agents {

routing::RouteAttempt ProbeRouteHost::route(const routing::RouteRequest& request) {
  routing::ProbeAssessor assessor(m_host);
  return routing::route_model(request, assessor);
}

std::optional<harness::probe::CursorProbeResult> ProbeRouteHost::cursor_listing() { return m_host.cursor_result(); }

}  // namespace kivo::compiler::native_agents
