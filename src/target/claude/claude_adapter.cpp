/*
 * Defines the `.claude` adapter as constant tables passed to `JsonConfigAdapter`. The facts say
 * what the target offers, and the settings say how its JSON files are laid out. Both take their
 * file names from the same arrays, which keeps them in agreement.
 */
#include "target/claude/claude_adapter.hpp"

#include <array>

namespace kivo::target::claude {
namespace {

// The length must match the list: an extra name does not compile, but a missing one leaves an
// empty event name at the end.
constexpr std::array<std::string_view, 29> k_claude_events = {
    "SessionStart",     "Setup",         "UserPromptSubmit",   "UserPromptExpansion", "PreToolUse",
    "PermissionRequest", "PermissionDenied", "PostToolUse",    "PostToolUseFailure",  "PostToolBatch",
    "SubagentStart",    "SubagentStop",  "TaskCreated",        "TaskCompleted",       "Stop",
    "StopFailure",      "TeammateIdle",  "PreCompact",         "PostCompact",         "Elicitation",
    "ElicitationResult", "Notification", "ConfigChange",       "InstructionsLoaded",  "CwdChanged",
    "FileChanged",      "WorktreeCreate", "WorktreeRemove",    "SessionEnd",
};
constexpr std::array<std::string_view, 1> k_claude_mcp_files = {".mcp.json"};
constexpr std::array<std::string_view, 1> k_claude_hook_files = {"settings.local.json"};
constexpr std::array<std::string_view, 1> k_claude_extra_files = {"settings.json"};

constexpr AdapterFacts k_claude_facts{
    .debug_name = "ClaudeAdapter",
    .target_dir = ".claude",
    .native_hook_events = std::span<const std::string_view>(k_claude_events),
    .hook_mode = HookMode::NativeConfig,
    .plugin_template = std::nullopt,
    .harness_name = "claude",
    .mcp_config_files = k_claude_mcp_files,
    .hook_config_files = k_claude_hook_files,
    .extra_config_files = k_claude_extra_files,
};

// Each role takes a single file, the first of its array; a second name added there would show in
// the facts but not here.
constexpr JsonConfigSettings k_claude_settings{
    .target = ".claude",
    .mcp_file = k_claude_mcp_files[0],
    .mcp_member = "mcpServers",
    .entry_form = EntryForm::ArgsCommandEnv,
    .env_form = EnvForm::DollarBraces,
    .hook_file = k_claude_hook_files[0],
    .hook_member = "hooks",
    .sets_version = false,
    .cleaned_hook_file = k_claude_extra_files[0],
    .walk = HookWalk::GroupCommands,
};

}  // namespace

ClaudeAdapter::ClaudeAdapter() : JsonConfigAdapter(k_claude_facts, k_claude_settings) {}

}  // namespace kivo::target::claude
