#pragma once

#include "resolve/engine_fallback.hpp"

#include <nlohmann/json_fwd.hpp>

namespace kivo::resolve {

// The generic JSON object of one engine fallback: "source", "skipped" (each
// {"version", "requirements": [{"engine", "requirement"}]}), "selected_version"
// and "engines". Its keys print sorted.
nlohmann::json engine_fallback_value(const EngineFallbackReport& report);

}  // namespace kivo::resolve
