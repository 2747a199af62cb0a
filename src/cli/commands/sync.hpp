#pragma once

#include "cli/args/sync_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

// `sync` is also the engine's namespace; the handler's own name keeps the
// two apart wherever both are in sight.
namespace kivo::cli::sync_cmd {

// `kivo sync`: makes the store and the targets match the manifests and the
// lock, then prints the report (with the upgrade hint unless suppressed).
// Returns 0, or 1 when a copy into some target failed.
Result<int> run(const args::SyncArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::sync_cmd
