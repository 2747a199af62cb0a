#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/args/init_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::agents {

// `kivo agents [list | show NAME]`: the agents installed in `.kivo/agents`,
// with `--fallback-root` filling in names the project lacks. Unreadable
// agent files are skipped with a warning. Returns 0, or 1 when `show`
// finds no agent.
Result<int> run(const args::AgentsArgs& args, const config::ProjectContext& context, bool json);

// The table (or JSON) of every installed agent, filtered by `--source` and
// `--mode`.
Result<int> list_agents(const args::AgentsArgs& args, const config::ProjectContext& context, bool json);

// One list line of `show`: "{label}:        {a, b}" or "(none)".
void print_list_field(std::string_view label, const std::vector<std::string>& values);

}  // namespace kivo::cli::agents
