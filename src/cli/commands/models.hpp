#pragma once

#include "cli/args/models_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::models {

// `models __refresh-probe --target T`, the detached probe worker: T exactly
// "cursor", "opencode" or "pi" runs that cache's worker (exit code 0); any
// other value exits with 1 and prints nothing. Reads no configuration.
Result<int> refresh_probe(const args::RefreshProbeArgs& args);

// `models __refresh-catalog`, the detached catalog worker: runs only when
// `--kivo-dir` names, once canonical, the `.kivo` directory of `context`'s
// project root (else `ConfigError::Invalid` "internal catalog worker path
// does not match project root"); exit code 0 when the worker succeeds.
// Prints nothing of its own.
Result<int> refresh_catalog(const args::RefreshCatalogArgs& args, const config::ProjectContext& context);

}  // namespace kivo::cli::models
