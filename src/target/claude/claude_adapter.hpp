#pragma once

#include "target/json_config.hpp"

namespace kivo::target::claude {

// ".claude": hooks as entries of "settings.local.json" (and old ones cleaned
// out of "settings.json"), MCP servers in ".mcp.json".
class ClaudeAdapter final : public JsonConfigAdapter {
 public:
  ClaudeAdapter();
};

}  // namespace kivo::target::claude
