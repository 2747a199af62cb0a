#pragma once

#include "jsonio/value.hpp"
#include "models/alias_resolution.hpp"

namespace kivo::models {

// The generic object of a resolved alias (keys sorted): "name",
// "model_id", "provider", "harness" (null when none), "harness_source" and
// "harness_candidates" always; "description", "prompting",
// "default_effort", "autocompact", "autocompact_pct" and "availability"
// only when set.
jsonio::Value resolved_alias_json(const ResolvedModelAlias& resolved);

}  // namespace kivo::models
