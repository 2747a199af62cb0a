#pragma once

#include "target/json_config.hpp"

namespace kivo::target::codex {

// ".codex": hooks as entries of "hooks.json" (and old ones cleaned out of
// "codex_hooks.json"), MCP servers in "codex_mcp.json".
class CodexAdapter final : public JsonConfigAdapter {
 public:
  CodexAdapter();
};

}  // namespace kivo::target::codex
