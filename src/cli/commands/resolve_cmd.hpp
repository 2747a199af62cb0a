#pragma once

#include "cli/args/sync_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

// `resolve` is also the resolver's namespace; the handler's own name keeps
// the two apart.
namespace kivo::cli::resolve_cmd {

// `kivo resolve [FILE]`: `sync::resolve_managed`, then the outcome in text
// or JSON. Returns 0, or 1 when files still hold conflict markers.
Result<int> run(const args::ResolveArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::resolve_cmd
