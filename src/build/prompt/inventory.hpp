#pragma once

// The agent inventory of a launch: the agents the launcher can start and
// those the chosen harness knows natively, as Markdown lines.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/agents/profile.hpp"
#include "config/model_policy.hpp"
#include "content/installed.hpp"
#include "error/result.hpp"

namespace kivo::build::prompt {

struct InventoryAgent {
  std::string name;
  std::string description;
  std::vector<std::string> declared_backups;
  std::optional<std::string> model;
  compiler::agents::AgentMode mode = compiler::agents::AgentMode::Subagent;
};

// Appends the agent files of one agents directory (its entries sorted) that
// the content lookup resolves to themselves: a ".md" file whose stem is
// UTF-8 and that no earlier root hides.
void agent_dirs(std::span<const std::filesystem::path> sorted_entries, const std::vector<content::ContentRoot>& roots,
                std::vector<std::filesystem::path>& out);

// "- `halvoran spawn -a {name}`[: {description}][ | Model: {model}][ |
// Declared backups: {a, b}]".
std::string launcher_entry_line(const InventoryAgent& agent);

// The fallback candidates an agent's own rules declare: "{value} (model
// ID)" for a model rule, the alias itself for an alias rule; globs,
// no-fallback rules and repeats of the same kind are skipped.
std::vector<std::string> declared_backups(std::span<const config::ModelPolicyRule> rules);

// The inventory text (empty when no agent is listed), trimmed. An agent
// file that cannot be read or parsed, or whose front matter has an error,
// fails with `ConfigError::Invalid`; an agents directory that cannot be
// listed only adds a warning. Front-matter warnings go to `warnings`.
Result<std::string> agent_inventory_sections(const std::vector<content::ContentRoot>& roots,
                                             std::span<const std::string> subagents, std::string_view harness,
                                             std::span<const std::string> fanout_agents,
                                             std::vector<std::string>& warnings);

}  // namespace kivo::build::prompt
