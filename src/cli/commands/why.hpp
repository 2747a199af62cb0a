#pragma once

#include "cli/args/add_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::why {

// `kivo why NAME`: which dependency provides an installed item, where it
// sits in `.kivo/` and, for a skill, which installed agents refer to it.
// NAME is an item name or a destination such as "agents/coder.md", matched
// exactly. Reads the lock and the store's agent files only. Returns 0.
Result<int> run(const args::WhyArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::why
