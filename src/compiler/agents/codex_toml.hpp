#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compiler/agents/lowered_agent.hpp"
#include "compiler/agents/profile.hpp"

namespace kivo::compiler::agents {

// The Codex agent file; each field is written only when present, in this
// order.
struct CodexAgentToml {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> model;
  std::optional<std::string> model_reasoning_effort;
  std::optional<std::string> sandbox_mode;
  std::optional<std::string> approval_policy;
  std::optional<std::string> developer_instructions;

  friend bool operator==(const CodexAgentToml&, const CodexAgentToml&) = default;
};

// The file's fields from the profile, the body (the prompt) and the model
// chosen for Codex. Tools, skills, subagents and overrides are not written.
CodexAgentToml codex_agent_toml(const AgentProfile& profile, std::string_view body,
                                const std::optional<std::string>& model);

// One `key = "value"` line per present field, in field order; empty when the
// writer refuses (a text that is not UTF-8).
std::string serialize_agent_toml(const CodexAgentToml& file);

// The Codex file and its notes, labelled "Codex".
LoweredAgent lower_codex_agent(const AgentProfile& profile, std::string_view body,
                               const std::optional<std::string>& model);

}  // namespace kivo::compiler::agents
