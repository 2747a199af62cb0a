#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "compiler/mcp_ref/mcp_ref.hpp"

// The MCP steps of agent lowering: each returns the names the harness can
// write and notes every reference it cannot.
namespace kivo::compiler::agents {

// One `Approximate` note for `field` with the fixed text of `limit`.
void push_mcp_limit_note(std::string_view field, std::string_view harness_label, McpRefLimit limit,
                         LoweringNotes& notes);

// Allowed references, noted under "tools".
std::vector<std::string> note_agent_tools_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                              std::string_view harness_label, LoweringNotes& notes);

// Denied references, noted under "disallowed-tools".
std::vector<std::string> note_agent_disallowed_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                                   std::string_view harness_label, LoweringNotes& notes);

}  // namespace kivo::compiler::agents
