#pragma once

#include <string>
#include <vector>

#include "cli/args/maintenance_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "sync/report.hpp"

namespace kivo::cli::upgrade {

// "  bumped dependency `{}`: {} -> {}" per rewritten constraint, in order.
std::string bumped_text(const std::vector<sync::UpsertOutcome>& upserts);

// `kivo upgrade [NAMES...] [--bump]`: one sync that re-resolves the named
// dependencies (none: all) to the newest versions their constraints allow;
// with `--bump` the constraints that no longer admit the newest tag are
// rewritten to it. Returns 2 on a recovery halt, 1 when a target copy
// failed, else 0.
Result<int> run(const args::UpgradeArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::upgrade
