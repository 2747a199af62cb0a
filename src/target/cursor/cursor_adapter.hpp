#pragma once

#include "target/json_config.hpp"

namespace kivo::target::cursor {

// ".cursor": hooks as entries of "hooks.json", which carries "version": 1,
// MCP servers in "mcp.json".
class CursorAdapter final : public JsonConfigAdapter {
 public:
  CursorAdapter();
};

}  // namespace kivo::target::cursor
