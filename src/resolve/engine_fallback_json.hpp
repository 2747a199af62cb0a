#pragma once

#include "jsonio/value.hpp"
#include "resolve/engine_fallback.hpp"

namespace kivo::resolve {

// The generic JSON object of one engine fallback: "source", "skipped" (each
// {"version", "requirements": [{"engine", "requirement"}]}), "selected_version"
// and "engines". Its keys come sorted.
jsonio::Value engine_fallback_value(const EngineFallbackReport& report);

}  // namespace kivo::resolve
