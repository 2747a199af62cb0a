/*
 * Binds the fixed facts of `.agents` to `NoConfigAdapter` and replaces the destination rule.
 */
#include "target/agents_adapter.hpp"

namespace kivo::target {
namespace {

constexpr AdapterFacts k_agents_facts{
    .debug_name = "AgentsAdapter",
    .target_dir = ".agents",
    .native_hook_events = std::nullopt,
    .hook_mode = HookMode::Unsupported,
    .plugin_template = std::nullopt,
    .harness_name = std::nullopt,
    .mcp_config_files = {},
    .hook_config_files = {},
    .extra_config_files = {},
};

}  // namespace

AgentsAdapter::AgentsAdapter() : NoConfigAdapter(k_agents_facts) {}

// Not limited to skills: an agent named `x` lands at `agents/x.md`, a hook `x` at `hooks/x`.
std::optional<types::DestPath> AgentsAdapter::item_destination(types::ItemKind kind, std::string_view name) const {
  return agents_item_destination(kind, name);
}

}  // namespace kivo::target
