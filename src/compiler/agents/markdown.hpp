#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "compiler/agents/lowered_agent.hpp"
#include "compiler/agents/profile.hpp"
#include "types/harness.hpp"

// The Markdown agent files of Claude, OpenCode, Cursor and Pi: which fields
// each carries and how the others are reported.
namespace kivo::compiler::agents {

// What one entry of `AgentCapabilities::fields` writes.
enum class AgentField : std::uint8_t { NameAndDescription, Model, Skills, Tools, Effort, Mode };

// How a field the file does not carry is reported.
enum class AgentFieldRuleKind : std::uint8_t {
  Approval,                // halvoran-only, or approximate when the rule has a reason
  Sandbox,                 // likewise
  Mode,                    // halvoran-only
  ToolsDropped,            // dropped when there are allowed tool names
  DisallowedToolsDropped,  // dropped when there are denied tool names
  Effort,                  // approximate, with the reason
  McpApproximate,          // approximate, with the reason, when there is an MCP reference
  McpDropped,              // dropped when there is an MCP reference
  HalvoranOnlyFields,      // autocompact, autocompact_pct, model-policies, fanout, own overrides
  InvocationFlags,         // invocability written as false
};

struct AgentFieldRule {
  AgentFieldRuleKind kind;
  std::string_view reason;  // empty: none
};

struct AgentCapabilities {
  std::string_view label;  // the harness label of the notes
  std::span<const AgentField> fields;
  std::span<const AgentFieldRule> rules;
  std::string_view mode_note;  // reason of the note made when `mode` is written; empty: none
  bool flatten_description;
  // The key of the denied tool list. Claude reads `disallowedTools` and
  // ignores unknown keys, so the canonical spelling would allow what the
  // author denied.
  std::string_view denied_tools_key;
};

// The record of a Markdown harness; Codex has none (aborts).
const AgentCapabilities& agent_capabilities(types::TargetHarness harness);

// The front matter of `capabilities.fields` in order, then the body
// unchanged; the body alone when no field is written. `model` is the model
// chosen for this harness; the profile's own is not consulted.
LoweredAgent render_agent_markdown(types::TargetHarness harness, const AgentCapabilities& capabilities,
                                   const AgentProfile& profile, std::string_view body,
                                   const std::optional<std::string>& model);

}  // namespace kivo::compiler::agents
