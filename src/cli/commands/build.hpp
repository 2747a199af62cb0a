#pragma once

#include "cli/args/build_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::build {

// `kivo build launch-bundle [--agent NAME]`: prints one launch bundle, the
// same JSON document with or without `--json`, and returns 0. Writes no
// project file and takes no project lock; only the models cache and the
// probe caches may be refreshed.
Result<int> run(const args::BuildArgs& args, const config::ProjectContext& context);

}  // namespace kivo::cli::build
