#pragma once

#include "target/fixed_adapter.hpp"

namespace kivo::target::codex {

// ".codex": hooks as entries of "hooks.json", MCP servers in "codex_mcp.json".
class CodexAdapter final : public FixedAdapter {
 public:
  CodexAdapter();
};

}  // namespace kivo::target::codex
