/*
 * Describes the ".codex" target as two constant tables and hands them to the shared JSON adapter,
 * whose code does the reading, writing and removing. The facts table must outlive the adapter, as
 * FixedAdapter keeps a reference to it.
 */
#include "target/codex/codex_adapter.hpp"

#include <array>

namespace kivo::target::codex {
namespace {

constexpr std::array<std::string_view, 10> k_codex_events = {
    "SessionStart", "UserPromptSubmit", "PreToolUse",    "PermissionRequest", "PostToolUse",
    "PreCompact",   "PostCompact",      "SubagentStart", "SubagentStop",      "Stop",
};
// Both tables below take their file names from these arrays, so a name changed here changes in the
// two together.
constexpr std::array<std::string_view, 1> k_codex_mcp_files = {"codex_mcp.json"};
constexpr std::array<std::string_view, 1> k_codex_hook_files = {"hooks.json"};
constexpr std::array<std::string_view, 1> k_codex_extra_files = {"codex_hooks.json"};

constexpr AdapterFacts k_codex_facts{
    .debug_name = "CodexAdapter",
    .target_dir = ".codex",
    .native_hook_events = std::span<const std::string_view>(k_codex_events),
    .hook_mode = HookMode::NativeConfig,
    .plugin_template = std::nullopt,
    .harness_name = "codex",
    .mcp_config_files = k_codex_mcp_files,
    .hook_config_files = k_codex_hook_files,
    .extra_config_files = k_codex_extra_files,
};

// `VariableNames` drops the definition's keys: KEY taken from variable TOKEN is written as
// ["TOKEN"]. The walk serves hook records without JSON text.
constexpr JsonConfigSettings k_codex_settings{
    .target = ".codex",
    .mcp_file = k_codex_mcp_files[0],
    .mcp_member = "mcpServers",
    .entry_form = EntryForm::ArgsCommandEnv,
    .env_form = EnvForm::VariableNames,
    .hook_file = k_codex_hook_files[0],
    .hook_member = "hooks",
    .sets_version = false,
    .cleaned_hook_file = k_codex_extra_files[0],
    .walk = HookWalk::GroupCommandsAndStrings,
};

}  // namespace

// Skills land through `types::skill_dest_path`, which the skills-only rule
// of the base already is.
CodexAdapter::CodexAdapter() : JsonConfigAdapter(k_codex_facts, k_codex_settings) {}

}  // namespace kivo::target::codex
