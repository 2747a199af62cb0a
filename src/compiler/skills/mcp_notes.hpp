#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "compiler/mcp_ref/mcp_ref.hpp"

// The MCP steps of skill lowering: each returns the names the harness can
// write and adds one `Approximate` note per reference it cannot.
namespace kivo::compiler::skills {

// Allowed references, noted under "mcp".
std::vector<std::string> note_skill_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                        std::string_view harness_label, LoweringNotes& notes);

// Denied references, noted under "disallowed-tools".
std::vector<std::string> note_skill_disallowed_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                                   std::string_view harness_label, LoweringNotes& notes);

}  // namespace kivo::compiler::skills
