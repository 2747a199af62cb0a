/*
 * Holds the one list of harness adapters and looks an adapter up by its target root.
 */
#include "target/registry.hpp"

#include <array>

#include "target/agents_adapter.hpp"
#include "target/claude/claude_adapter.hpp"
#include "target/codex/codex_adapter.hpp"
#include "target/cursor/cursor_adapter.hpp"
#include "target/opencode/opencode_adapter.hpp"
#include "target/pi_adapter.hpp"

namespace kivo::target {

// The adapters and the array are built on the first call and last until the program ends, so the
// returned span and its pointers stay valid after the call.
std::span<const HarnessAdapter* const> all_adapters() {
  static const AgentsAdapter agents;
  static const claude::ClaudeAdapter claude;
  static const codex::CodexAdapter codex;
  static const opencode::OpencodeAdapter opencode;
  static const PiAdapter pi;
  static const cursor::CursorAdapter cursor;
  static const std::array<const HarnessAdapter*, 6> registry = {&agents, &claude, &codex, &opencode, &pi, &cursor};
  return registry;
}

// Each pointer is dereferenced unchecked, so the list must hold no null; an empty list gives null.
const HarnessAdapter* find_adapter(std::span<const HarnessAdapter* const> adapters, std::string_view target_root) {
  for (const HarnessAdapter* adapter : adapters) {
    if (adapter->target_dir() == target_root) {
      return adapter;
    }
  }
  return nullptr;
}

}  // namespace kivo::target
