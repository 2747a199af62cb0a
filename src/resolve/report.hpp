#pragma once

#include "resolve/engine_fallback.hpp"
#include "resolve/records.hpp"

namespace kivo::resolve {

// Merges `fallback` into the report's first entry for the same source, or
// appends it: skipped candidates replace those of the same version text or
// are appended, new engine names are appended, the entry's selected
// version stays.
void record_engine_fallback(ResolutionReport& report, EngineFallbackReport fallback);

}  // namespace kivo::resolve
