#pragma once

#include "target/fixed_adapter.hpp"

namespace kivo::target::claude {

// ".claude": hooks as entries of "settings.local.json", MCP servers in ".mcp.json".
class ClaudeAdapter final : public FixedAdapter {
 public:
  ClaudeAdapter();
};

}  // namespace kivo::target::claude
