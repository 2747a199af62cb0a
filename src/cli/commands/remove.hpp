#pragma once

#include "cli/args/sync_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::remove {

// `kivo remove SOURCE`: drops the dependency SOURCE from kivo.toml and
// syncs. A package still using the removed hook schema halts the sync after
// the removal is saved. Returns 0; 2 on such a halt; 1 when a copy into a
// target failed.
Result<int> run(const args::RemoveArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::remove
