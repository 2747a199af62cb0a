#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "types/harness.hpp"

namespace kivo::compiler::tool_names {

enum class ToolOrigin : std::uint8_t {
  Known = 0,           // a canonical tool, by the native table or the convention
  Unknown = 1,         // not canonical, spelled by the convention; also an empty name part
  McpPassthrough = 2,  // a name beginning with mcp__, passed through unchanged
};

struct ProjectedTool {
  std::string text;
  ToolOrigin origin = ToolOrigin::Unknown;
  friend bool operator==(const ProjectedTool&, const ProjectedTool&) = default;
};

// One canonical entry in the spelling of `harness`: its native name when the
// table has one, else the harness's naming convention. The suffix from the
// first "(" is kept byte for byte.
ProjectedTool project_tool(std::string_view entry, types::TargetHarness harness);

// `project_tool` of each entry, in order, repeats kept; one `Approximate`
// note under `field` with the harness's name for each unknown entry.
std::vector<std::string> project_list_with_notes(const std::vector<std::string>& entries,
                                                 types::TargetHarness harness, std::string_view field,
                                                 LoweringNotes& notes);

}  // namespace kivo::compiler::tool_names
