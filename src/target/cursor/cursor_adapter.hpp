#pragma once

#include "target/fixed_adapter.hpp"

namespace kivo::target::cursor {

// ".cursor": hooks as entries of "hooks.json", MCP servers in "mcp.json".
class CursorAdapter final : public FixedAdapter {
 public:
  CursorAdapter();
};

}  // namespace kivo::target::cursor
