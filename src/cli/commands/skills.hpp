#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/link_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli::skills {

// `kivo skills [list | show NAME]`: the skills the lock records under
// `.kivo`, with `--fallback-root` filling in names the project lacks.
// Unreadable skill files are skipped with a warning. Returns 0, or 1 when
// `show` finds no skill.
Result<int> run(const args::SkillsArgs& args, const config::ProjectContext& context, bool json);

// The table (or JSON) of every installed skill, filtered by `--source`,
// `--model-invocable` and `--type`, sorted by name.
Result<int> list_skills(const args::SkillsArgs& args, const std::filesystem::path& project_root, bool json);

// One list line of `show`: "{name}:          {a, b}" or "(none)".
void print_list_field(std::string_view name, const std::vector<std::string>& values);

}  // namespace kivo::cli::skills
