#pragma once

// The list filters of the router: each keeps its input's order and drops
// what does not qualify.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "routing/ranking.hpp"
#include "routing/route_records.hpp"

namespace kivo::routing {

// Keeps the candidates whose name is a harness, linked (when the request
// links any) and not excluded, and whose name text is not in `seen` yet;
// each kept name is added to `seen`, so the first of equal names stays
// with its position and source. Equality is by exact text.
void permitted_harness_names(std::vector<HarnessCandidate>& candidates, const RouteRequest& request,
                             std::set<std::string, std::less<>>& seen);

// Keeps the candidates whose provider, trimmed, equals `wanted` ignoring
// ASCII case, or is the same provider under `models::provider_eq`.
void retain_provider_candidates(std::vector<ModelCandidate>& candidates, std::string_view wanted);

}  // namespace kivo::routing
