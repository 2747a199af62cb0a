#pragma once

#include "cli/args/models_args.hpp"
#include "error/result.hpp"

namespace kivo::cli::models {

// `models __refresh-probe --target T`, the detached probe worker: T exactly
// "cursor", "opencode" or "pi" runs that cache's worker (exit code 0); any
// other value exits with 1 and prints nothing. Reads no configuration.
Result<int> refresh_probe(const args::RefreshProbeArgs& args);

}  // namespace kivo::cli::models
