#pragma once

#include <optional>
#include <string>

#include "cli/args/list_args.hpp"
#include "compiler/variants/variants.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::list {

// `kivo list`: the installed agents, skills and bootstrap documents of the
// canonical store, or with `--status` one row per installed item with its
// on-disk state. Reads the lock and `.kivo/` only. Returns exit code 0.
Result<int> run(const args::ListArgs& args, const config::ProjectContext& context, bool json);

// The set's harness names in its order joined by ", "; none for an empty set.
std::optional<std::string> format_harness_list(const compiler::variants::SkillVariantSet& variants);

}  // namespace kivo::cli::list
