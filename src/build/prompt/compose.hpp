#pragma once

// The prompt of a launch: the agent's body, the loaded skills, the skills
// it may load later and the agent inventory, as the bundle's prompt surface.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build/launch_bundle.hpp"
#include "compiler/skills/document.hpp"
#include "content/installed.hpp"
#include "error/result.hpp"
#include "frontmatter/skill_refs.hpp"
#include "yamlio/value.hpp"

namespace kivo::build::prompt {

// The 263-byte closing section of every system instruction.
inline constexpr std::string_view k_report_contract =
    "# Report\n"
    "\n"
    "**IMPORTANT - Your final assistant message must be the run report.**\n"
    "\n"
    "Provide a plain markdown report in your final assistant message.\n"
    "\n"
    "Include: what was done, key decisions made, files created/modified, verification results, and any issues or "
    "blockers.";

struct ComposedPrompt {
  PromptSurface surface;
  BundleSkills skills;
  std::vector<std::string> warnings;  // in the order raised
};

// Fails only with the agent inventory's error: a skill that cannot be
// found or read is listed as missing (with a warning when its file exists).
Result<ComposedPrompt> compose_system_prompt(const std::vector<content::ContentRoot>& roots, std::string_view agent_body,
                                             const frontmatter::SkillRefs& refs,
                                             std::span<const std::string> extra_skills, std::string_view harness,
                                             std::span<const std::string> subagents,
                                             std::span<const std::string> fanout_agents);

// Why a skill was not taken: the warning text to report.
struct SkillFailure {
  std::string text;
};

// Reads and checks the skill document at `path`; front-matter warnings go
// to `warnings`.
Result<compiler::skills::SkillDocument, SkillFailure> load_skill_document(std::string_view name,
                                                                         const std::filesystem::path& path,
                                                                         std::vector<std::string>& warnings);

// The trimmed `type` when it is a text that is not blank.
std::optional<std::string> skill_type_of(const yamlio::Mapping& mapping);

// The available skills whose type is none of the four grouped ones.
std::vector<AvailableSkill> other_skill_types(std::span<const AvailableSkill> available);

}  // namespace kivo::build::prompt
