/*
 * Describes the ".cursor" target as two constant tables and hands them to the shared JSON adapter,
 * which does the work on the files.
 */
#include "target/cursor/cursor_adapter.hpp"

#include <array>

namespace kivo::target::cursor {
namespace {

// The count has to follow the list: one too small does not compile, one too large leaves empty
// names at the end.
constexpr std::array<std::string_view, 21> k_cursor_events = {
    "beforeShellExecution", "beforeMCPExecution", "afterShellExecution", "afterMCPExecution",
    "beforeReadFile",       "afterFileEdit",      "beforeTabFileRead",   "afterTabFileEdit",
    "stop",                 "beforeSubmitPrompt", "afterAgentResponse",  "afterAgentThought",
    "sessionStart",         "sessionEnd",         "preCompact",          "subagentStart",
    "subagentStop",         "preToolUse",         "postToolUse",         "postToolUseFailure",
    "workspaceOpen",
};
constexpr std::array<std::string_view, 1> k_cursor_mcp_files = {"mcp.json"};
constexpr std::array<std::string_view, 1> k_cursor_hook_files = {"hooks.json"};

constexpr AdapterFacts k_cursor_facts{
    .debug_name = "CursorAdapter",
    .target_dir = ".cursor",
    .native_hook_events = std::span<const std::string_view>(k_cursor_events),
    .hook_mode = HookMode::NativeConfig,
    .plugin_template = std::nullopt,
    .harness_name = "cursor",
    .mcp_config_files = k_cursor_mcp_files,
    .hook_config_files = k_cursor_hook_files,
    .extra_config_files = {},
};

// With `sets_version` a hook file in which nothing but "version": 1 is left can be deleted on
// removal. `HookWalk::None` means that a hook record without JSON text removes nothing. KEY taken
// from variable TOKEN is written as "KEY": "${env:TOKEN}".
constexpr JsonConfigSettings k_cursor_settings{
    .target = ".cursor",
    .mcp_file = k_cursor_mcp_files[0],
    .mcp_member = "mcpServers",
    .entry_form = EntryForm::ArgsCommandEnv,
    .env_form = EnvForm::DollarEnvBraces,
    .hook_file = k_cursor_hook_files[0],
    .hook_member = "hooks",
    .sets_version = true,
    .cleaned_hook_file = std::nullopt,
    .walk = HookWalk::None,
};

}  // namespace

CursorAdapter::CursorAdapter() : JsonConfigAdapter(k_cursor_facts, k_cursor_settings) {}

}  // namespace kivo::target::cursor
