#pragma once

#include "routing/route_records.hpp"

namespace kivo::routing {

class RouteAssessor;

// Which harness runs `request`'s model: the candidates (the explicit
// harness, the harness order or the built-in one, the default harness, the
// built-in order again), each name once and only where permitted, are
// assessed in order until one is selected; later ones are never assessed.
// Never fails: bad settings become diagnostics, and an attempt without a
// selection has an empty `harness` and says why in its last diagnostic.
RouteAttempt route_model(const RouteRequest& request, RouteAssessor& assessor);

}  // namespace kivo::routing
