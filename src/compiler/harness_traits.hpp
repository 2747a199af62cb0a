#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "types/harness.hpp"

namespace kivo::compiler {

using types::TargetHarness;

// How a harness names MCP tools in its tool lists.
enum class McpRefForm : std::uint8_t {
  Prefixed = 0,      // mcp__server__tool
  ServerConfig = 1,  // gating lives in the server configuration, not in tool lists
  CallForm = 2,      // Mcp(server:tool)
  Joined = 3,        // server_tool
  Unsupported = 4,   // no MCP tool surface
};

// How tool names without an explicit native name are spelled.
enum class ToolNamingConvention : std::uint8_t { PascalCase = 0, Unchanged = 1, NoUnderscores = 2 };

// Which agent file form the harness gets.
enum class AgentLoweringStyle : std::uint8_t { ClaudeMarkdown = 0, CodexToml = 1, CapabilityMarkdown = 2 };

// Every per-harness fact the compiling steps branch on.
struct HarnessTraits {
  std::string_view name;   // lower case; written into lowering notes
  std::string_view label;  // same text as `name`
  std::string_view dir;    // target directory name
  TargetHarness target;
  types::Harness harness;
  McpRefForm mcp_form;
  // Skill rule set, in its own order: claude 0, codex 1, opencode 2, pi 3,
  // cursor 4. Not a `TargetHarness`.
  std::uint8_t skill_rules;
  ToolNamingConvention tool_convention;
  AgentLoweringStyle agent_style;
};

// One record per harness, in `TargetHarness` order.
inline constexpr std::array<HarnessTraits, 5> k_harness_traits = {{
    {"claude", "claude", ".claude", TargetHarness::Claude, types::Harness::Claude, McpRefForm::Prefixed, 0,
     ToolNamingConvention::PascalCase, AgentLoweringStyle::ClaudeMarkdown},
    {"codex", "codex", ".codex", TargetHarness::Codex, types::Harness::Codex, McpRefForm::ServerConfig, 1,
     ToolNamingConvention::Unchanged, AgentLoweringStyle::CodexToml},
    {"opencode", "opencode", ".opencode", TargetHarness::Opencode, types::Harness::Opencode, McpRefForm::Joined, 2,
     ToolNamingConvention::NoUnderscores, AgentLoweringStyle::CapabilityMarkdown},
    {"cursor", "cursor", ".cursor", TargetHarness::Cursor, types::Harness::Cursor, McpRefForm::CallForm, 4,
     ToolNamingConvention::PascalCase, AgentLoweringStyle::CapabilityMarkdown},
    {"pi", "pi", ".pi", TargetHarness::Pi, types::Harness::Pi, McpRefForm::Unsupported, 3,
     ToolNamingConvention::NoUnderscores, AgentLoweringStyle::CapabilityMarkdown},
}};

// The record of `target`; an index outside the five aborts.
const HarnessTraits& harness_traits(TargetHarness target);

// The record whose `harness` is `harness`.
const HarnessTraits& harness_traits_for(types::Harness harness);

// Unicode white space trimmed, ASCII letters lowered, compared with the
// five names; null for anything else.
const HarnessTraits* harness_traits_by_name(std::string_view name);

}  // namespace kivo::compiler
