#include "target/cursor/cursor_adapter.hpp"

#include <array>

namespace kivo::target::cursor {
namespace {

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

}  // namespace

CursorAdapter::CursorAdapter() : FixedAdapter(k_cursor_facts) {}

}  // namespace kivo::target::cursor
