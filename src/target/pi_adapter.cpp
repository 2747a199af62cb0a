/*
 * Describes the Pi harness as a constant table without configuration files and builds the path of
 * a hook's extension file.
 */
#include "target/pi_adapter.hpp"

namespace kivo::target {
namespace {

// Shared by the table and `pi_extension_path`, so the two cannot disagree on where an extension
// lies.
constexpr std::string_view k_pi_extension_template = "extensions/kivo-{}.ts";

constexpr AdapterFacts k_pi_facts{
    .debug_name = "PiAdapter",
    .target_dir = ".pi",
    .native_hook_events = std::nullopt,
    .hook_mode = HookMode::PluginFile,
    .plugin_template = k_pi_extension_template,
    .harness_name = "pi",
    .mcp_config_files = {},
    .hook_config_files = {},
    .extra_config_files = {},
};

}  // namespace

std::string pi_extension_path(std::string_view hook_name) { return fill_template(k_pi_extension_template, hook_name); }

PiAdapter::PiAdapter() : NoConfigAdapter(k_pi_facts) {}

}  // namespace kivo::target
