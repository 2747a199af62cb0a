#pragma once

#include <cstdint>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "diagnostic/diagnostic.hpp"
#include "resolve/engine_fallback.hpp"

namespace kivo::sync {

// The sink every stage of one sync writes to, created empty per request and
// consumed when the report is built.
struct DiagnosticCollector {
  // The diagnostics in the order they arose, the launch-time fields only the
  // launcher handles, and the request's verbosity.
  compiler::LoweringReport lowering;
  std::vector<resolve::EngineFallbackReport> engine_fallbacks;

  explicit DiagnosticCollector(std::uint8_t verbosity) { lowering.verbosity = verbosity; }

  Diagnostics& diagnostics() { return lowering.diagnostics; }
  const Diagnostics& diagnostics() const { return lowering.diagnostics; }
};

}  // namespace kivo::sync
