#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/mcp_ref/mcp_ref.hpp"
#include "yamlio/value.hpp"

// Reading the `tools` and `disallowed-tools` values of front matter. Reading
// never fails: each bad entry is reported once through the caller's sink and
// left out, and the rest is kept.
namespace kivo::compiler::tool_names {

// The allowed-values texts the readers report.
inline constexpr std::string_view k_allowed_tool_name =
    "non-empty tool name; known tools use snake_case and scoped payloads use tool(pattern)";
inline constexpr std::string_view k_allowed_mcp_ref =
    "valid mcp(server), mcp(server/tool), mcp(server/*), mcp(*/tool), or mcp(*/*) reference (* is the only "
    "wildcard; segments non-empty)";
inline constexpr std::string_view k_allowed_allow_or_deny = "allow or deny";
inline constexpr std::string_view k_allowed_string_keys = "string tool keys";

// Receives (location, offending value, allowed-values text). Locations are
// "tools[2]" for a list entry, "tools.Bash" for a map entry and "tools" for
// a map key that is not a string.
using ToolIssueSink = std::function<void(std::string_view location, std::string_view value, std::string_view allowed)>;

// What `tools` allows and denies, as normalised entries.
struct ToolsField {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// The lowered tool policy of one agent or skill.
struct ToolPolicy {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::vector<McpToolRef> allowed_mcp;
  std::vector<McpToolRef> denied_mcp;
};

// A string as a one-element list, a sequence's string elements in order,
// anything else as the empty list; tags are looked through.
std::vector<std::string> value_strings(const yamlio::Value& value);

// Each text trimmed, empty ones dropped, the first of each kept in order.
std::vector<std::string> dedupe_names(const std::vector<std::string>& names);

// The first reference of each canonical text, in order.
std::vector<McpToolRef> dedupe_refs(const std::vector<McpToolRef>& refs);

// A tool list (a string or a sequence of strings) as normalised entries
// without repeats. A string is split at the commas outside parentheses
// ("Read, Write" is two entries, "Bash(git log, git status)" one); indices
// in issue locations count those pieces.
std::vector<std::string> parse_tool_list(std::string_view field, const yamlio::Value& value,
                                         const ToolIssueSink& sink);

// `tools` as a list, or as a map from entry to "allow" or "deny" (ASCII
// case ignored).
ToolsField parse_tools_field(std::string_view field, const yamlio::Value& value, const ToolIssueSink& sink);

// Canonical MCP references apart from plain tool names, both without
// repeats; the denied side takes `denied_first`, then `denied_second`. An
// entry both allowed and denied stays in both.
ToolPolicy split_tool_policy(const std::vector<std::string>& allowed, const std::vector<std::string>& denied_first,
                             const std::vector<std::string>& denied_second);

}  // namespace kivo::compiler::tool_names

namespace kivo::compiler {
using tool_names::ToolIssueSink;
using tool_names::ToolPolicy;
}  // namespace kivo::compiler
