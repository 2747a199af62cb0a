/*
 * Keeps the engine fallbacks of one report free of second entries for a source, so repeated
 * recordings add up in a single place.
 */
#include "resolve/report.hpp"

#include <algorithm>

namespace kivo::resolve {

void record_engine_fallback(ResolutionReport& report, EngineFallbackReport fallback) {
  auto entry = std::find_if(report.engine_fallbacks.begin(), report.engine_fallbacks.end(),
                            [&](const EngineFallbackReport& e) { return e.source == fallback.source; });
  // The first fallback for a source is stored whole, its selected version included.
  if (entry == report.engine_fallbacks.end()) {
    report.engine_fallbacks.push_back(std::move(fallback));
    return;
  }
  for (SkippedCandidate& candidate : fallback.skipped) {
    auto same = std::find_if(entry->skipped.begin(), entry->skipped.end(),
                             [&](const SkippedCandidate& s) { return s.version == candidate.version; });
    // Overwriting in place keeps the candidate's position, and the latest record for a version
    // wins.
    if (same != entry->skipped.end()) {
      *same = std::move(candidate);
    } else {
      entry->skipped.push_back(std::move(candidate));
    }
  }
  for (std::string& engine : fallback.engines) {
    if (std::find(entry->engines.begin(), entry->engines.end(), engine) == entry->engines.end()) {
      entry->engines.push_back(std::move(engine));
    }
  }
}

}  // namespace kivo::resolve
