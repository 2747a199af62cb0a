#pragma once

#include "cli/args/add_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::override {

// `kivo override SOURCE --path PATH`: one sync that records PATH as the
// dependency's override in `kivo.local.toml` (written only when the sync
// goes through, or on a halt). A relative PATH typed below the project root
// is stored relative to the root, which is what the sync reads it against.
// Returns 2 on a recovery halt, 1 when a target copy failed, else 0.
Result<int> run(const args::OverrideArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::override
