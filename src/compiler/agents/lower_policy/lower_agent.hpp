#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compiler/agents/lowered_agent.hpp"
#include "compiler/agents/profile.hpp"
#include "types/harness.hpp"

namespace kivo::compiler::agents::lower_policy {

// The native agent file of `harness` for one agent: TOML for Codex,
// Markdown with front matter for the others, with a note for every field the
// file drops, approximates or leaves to the launcher. `body` is the agent
// file's text after its front matter; `model` is the model chosen for this
// harness (none writes no model). Reads no files and never fails.
LoweredAgent lower_agent(types::TargetHarness harness, const AgentProfile& profile, std::string_view body,
                         const std::optional<std::string>& model);

}  // namespace kivo::compiler::agents::lower_policy
