#pragma once

#include "cli/args/sync_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::rename {

// `kivo rename FROM TO`: records TO as the new path of the installed item at
// FROM in the `rename` table of the dependency that provides it, and syncs.
// FROM and TO are stored as typed. Refusals of the paths, or of a FROM that
// no installed output of the lock has, come before any lock is taken or
// file written. Returns 0, or 1 when a copy into a target failed.
Result<int> run(const args::RenameArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::rename
