#include "target/opencode/opencode_adapter.hpp"

#include <array>

namespace kivo::target::opencode {
namespace {

// "opencode.json" is also an extra file: besides its MCP servers it is
// cleaned of references to managed hook directories.
constexpr std::array<std::string_view, 1> k_opencode_files = {"opencode.json"};

constexpr AdapterFacts k_opencode_facts{
    .debug_name = "OpencodeAdapter",
    .target_dir = ".opencode",
    .native_hook_events = std::nullopt,
    .hook_mode = HookMode::PluginFile,
    .plugin_template = "plugins/kivo-{}.ts",
    .harness_name = "opencode",
    .mcp_config_files = k_opencode_files,
    .hook_config_files = {},
    .extra_config_files = k_opencode_files,
};

}  // namespace

OpencodeAdapter::OpencodeAdapter() : FixedAdapter(k_opencode_facts) {}

}  // namespace kivo::target::opencode
