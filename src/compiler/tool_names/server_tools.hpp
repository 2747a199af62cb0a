#pragma once

#include <string>
#include <vector>

#include "yamlio/value.hpp"

namespace kivo::compiler::tool_names {

// Adds "mcp(server)" to `tools` for each named server (trimmed, empty names
// skipped) that `tools` does not list yet: a new list when `tools` is
// absent, an "allow" entry in the map form, otherwise the strings of the
// list followed by the new entries. True when `tools` changed.
bool add_mcp_server_tools(yamlio::Mapping& mapping, const std::vector<std::string>& servers);

}  // namespace kivo::compiler::tool_names
