#pragma once

#include "cli/args/maintenance_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::repair {

// `kivo repair`: a forced sync from the dependencies that rebuilds a
// corrupt `kivo.lock` from scratch instead of failing on it. Its notice
// comes first in text mode. Returns 2 on a recovery halt, 1 when a target
// copy failed, else 0.
Result<int> run(const args::RepairArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::repair
