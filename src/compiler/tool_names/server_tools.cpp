/*
 * Makes sure `tools` mentions each named MCP server. The names become "mcp(name)" entries first,
 * and the shape of `tools` then picks one of three ways to add those it lacks.
 */
#include "compiler/tool_names/server_tools.hpp"

#include <algorithm>

#include "compiler/tool_names/tool_list.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::tool_names {

bool add_mcp_server_tools(yamlio::Mapping& mapping, const std::vector<std::string>& servers) {
  std::vector<std::string> entries;
  for (const std::string& server : servers) {
    std::string_view name = text::trim_white_space(server);
    if (!name.empty()) {
      entries.push_back("mcp(" + std::string(name) + ")");
    }
  }
  // Leaving before the lookup keeps blank server names from creating an empty `tools` list.
  if (entries.empty()) {
    return false;
  }
  yamlio::Value* tools = mapping.find("tools");
  if (tools == nullptr) {
    yamlio::Sequence sequence(entries.begin(), entries.end());
    mapping.set("tools", yamlio::Value(std::move(sequence)));
    return true;
  }
  if (yamlio::Mapping* grants = tools->as_mapping()) {
    bool appended = false;
    for (const std::string& entry : entries) {
      // A key already present keeps its setting, so a "deny" is not turned into "allow". A
      // repeated server finds the key added a moment ago.
      if (!grants->contains(entry)) {
        grants->push_back(yamlio::Value(entry), yamlio::Value("allow"));
        appended = true;
      }
    }
    return appended;
  }
  // A plain string "Read, Write" becomes one list element here; `parse_tool_list` splits it later.
  std::vector<std::string> strings = value_strings(*tools);
  bool appended = false;
  for (const std::string& entry : entries) {
    if (std::find(strings.begin(), strings.end(), entry) == strings.end()) {
      strings.push_back(entry);
      appended = true;
    }
  }
  if (!appended) {
    return false;
  }
  yamlio::Sequence sequence(strings.begin(), strings.end());
  *tools = yamlio::Value(std::move(sequence));
  return true;
}

}  // namespace kivo::compiler::tool_names
