#pragma once

#include <string_view>

// Text tests shared by the tool-name and MCP-reference readers. Letter case
// is folded for ASCII letters only.
namespace kivo::compiler {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// At least five characters, the first five "mcp__" in any ASCII case.
bool has_mcp_tool_prefix(std::string_view text);

// A tool entry split at its first "(": the name part before it, and the
// suffix from it to the end (empty without a "("). Neither is trimmed.
struct EntryParts {
  std::string_view name;
  std::string_view suffix;
};
EntryParts split_entry(std::string_view entry);

}  // namespace kivo::compiler
