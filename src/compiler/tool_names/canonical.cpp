/*
 * Maps varied spellings of tool names to one canonical set and holds the tables that tie this set
 * to aliases and to native harness names. normalize_entry handles a whole list entry: it trims,
 * separates the name from its suffix, lets MCP references pass with their spelling kept and hands
 * other names to canonicalize. That function tries the canonical names and then the aliases, and
 * otherwise adjusts the spelling by its letter case. to_pascal_case goes the other way, from snake
 * case to the capitalized form.
 */
#include "compiler/tool_names/canonical.hpp"

#include <array>

#include "compiler/mcp_ref/mcp_ref.hpp"
#include "compiler/name_text.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::tool_names {
namespace {

using namespace std::string_view_literals;
using types::TargetHarness;

// Aliases must be lower case, since canonicalize compares them with a lower-cased name. Joined
// forms such as websearch therefore catch WebSearch before any splitting at capitals.
constexpr std::array k_bash_aliases = {"shell"sv, "terminal"sv, "exec_command"sv, "shell_command"sv};
constexpr std::array k_read_aliases = {"cat"sv, "view"sv, "file_read"sv};
constexpr std::array k_write_aliases = {"file_write"sv, "apply_patch"sv};
constexpr std::array k_edit_aliases = {"sed"sv, "str_replace"sv};
constexpr std::array k_agent_aliases = {"subagent"sv, "spawn_agent"sv, "task"sv};
constexpr std::array k_glob_aliases = {"find"sv};
constexpr std::array k_grep_aliases = {"rg"sv, "search"sv, "ripgrep"sv};
constexpr std::array k_notebook_aliases = {"jupyter"sv};
constexpr std::array k_web_search_aliases = {"websearch"sv, "web"sv};
constexpr std::array k_web_fetch_aliases = {"webfetch"sv, "fetch"sv, "curl"sv};
constexpr std::array k_ask_user_aliases = {"askuser"sv, "request_user_input"sv, "ask_question"sv};
constexpr std::array k_todo_read_aliases = {"todoread"sv};
constexpr std::array k_todo_write_aliases = {"todowrite"sv};
constexpr std::array k_notifications_aliases = {"pushnotification"sv, "push_notification"sv};
constexpr std::array k_plan_mode_aliases = {"planmode"sv, "update_plan"sv, "switch_mode"sv};
constexpr std::array k_send_user_file_aliases = {"senduserfile"sv};
constexpr std::array k_schedule_wakeup_aliases = {"schedulewakeup"sv};
constexpr std::array k_remote_trigger_aliases = {"remotetrigger"sv};
constexpr std::array k_tool_search_aliases = {"toolsearch"sv};

// No alias equals another alias or a name, so the search order decides nothing.
constexpr std::array<CanonicalTool, 25> k_canonical_tools = {{
    {"bash", k_bash_aliases},
    {"read", k_read_aliases},
    {"write", k_write_aliases},
    {"edit", k_edit_aliases},
    {"agent", k_agent_aliases},
    {"skill", {}},
    {"workflow", {}},
    {"glob", k_glob_aliases},
    {"grep", k_grep_aliases},
    {"notebook", k_notebook_aliases},
    {"web_search", k_web_search_aliases},
    {"web_fetch", k_web_fetch_aliases},
    {"ask_user", k_ask_user_aliases},
    {"todo_read", k_todo_read_aliases},
    {"todo_write", k_todo_write_aliases},
    {"cron", {}},
    {"notifications", k_notifications_aliases},
    {"plan_mode", k_plan_mode_aliases},
    {"worktree", {}},
    {"lsp", {}},
    {"monitor", {}},
    {"send_user_file", k_send_user_file_aliases},
    {"schedule_wakeup", k_schedule_wakeup_aliases},
    {"remote_trigger", k_remote_trigger_aliases},
    {"tool_search", k_tool_search_aliases},
}};

// Claude has no rows: its names come from the convention alone. Two tools
// may share one native name.
constexpr std::array<NativeToolName, 17> k_native_tool_names = {{
    {"bash", "exec_command", TargetHarness::Codex},
    {"read", "exec_command", TargetHarness::Codex},
    {"write", "apply_patch", TargetHarness::Codex},
    {"edit", "apply_patch", TargetHarness::Codex},
    {"agent", "spawn_agent", TargetHarness::Codex},
    {"ask_user", "request_user_input", TargetHarness::Codex},
    {"plan_mode", "update_plan", TargetHarness::Codex},
    {"read", "view", TargetHarness::Opencode},
    {"web_search", "browser", TargetHarness::Opencode},
    {"web_fetch", "fetch", TargetHarness::Opencode},
    {"bash", "Shell", TargetHarness::Cursor},
    {"edit", "StrReplace", TargetHarness::Cursor},
    {"agent", "Task", TargetHarness::Cursor},
    {"ask_user", "AskQuestion", TargetHarness::Cursor},
    {"plan_mode", "SwitchMode", TargetHarness::Cursor},
    {"notebook", "EditNotebook", TargetHarness::Cursor},
    {"glob", "find", TargetHarness::Pi},
}};

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

bool has_ascii_upper(std::string_view text) {
  for (char c : text) {
    if (is_ascii_upper(c)) {
      return true;
    }
  }
  return false;
}

bool has_ascii_lower(std::string_view text) {
  for (char c : text) {
    if (is_ascii_lower(c)) {
      return true;
    }
  }
  return false;
}

// The comparison is exact, as in lookup_canonical, so the caller lower-cases the name first. Null
// means no tool has this alias.
const CanonicalTool* lookup_alias(std::string_view name) {
  for (const CanonicalTool& tool : k_canonical_tools) {
    for (std::string_view alias : tool.aliases) {
      if (alias == name) {
        return &tool;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::span<const CanonicalTool> canonical_tools() { return k_canonical_tools; }

std::span<const NativeToolName> native_tool_names() { return k_native_tool_names; }

const CanonicalTool* lookup_canonical(std::string_view name) {
  for (const CanonicalTool& tool : k_canonical_tools) {
    if (tool.name == name) {
      return &tool;
    }
  }
  return nullptr;
}

// Needs at least one ASCII letter of each case, so "Foo" counts while "FOO", "foo" and "123" do
// not.
bool has_mixed_case(std::string_view text) { return has_ascii_upper(text) && has_ascii_lower(text); }

std::string camel_to_snake(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_ascii_upper(c)) {
      // Each capital after the first character starts a new word: "MyTool" becomes "my_tool", but
      // a run such as "ABC" would become "a_b_c", which is why canonicalize keeps all-capital
      // names away from here.
      if (i != 0) {
        out += '_';
      }
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string to_pascal_case(std::string_view text) {
  // The general rule would give "Lsp", so this acronym is handled on its own.
  if (text == "lsp") {
    return "LSP";
  }
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The last piece ends at the end of the text, which moves start one past the size and stops the
  // loop. "web_search" gives the pieces "web" and "search" and so "WebSearch".
  while (start <= text.size()) {
    std::size_t end = text.find('_', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view piece = text.substr(start, end - start);
    // Leading, trailing or doubled underscores produce empty pieces, and piece[0] must not be read
    // on those.
    if (!piece.empty()) {
      out += is_ascii_lower(piece[0]) ? static_cast<char>(piece[0] - 'a' + 'A') : piece[0];
      out.append(piece.substr(1));
    }
    start = end + 1;
  }
  return out;
}

CanonicalizedName canonicalize(std::string_view name) {
  // An MCP tool name keeps its own spelling, because the steps below could lower-case it or split
  // it at capitals.
  if (has_mcp_tool_prefix(text::trim_white_space(name))) {
    return {std::string(name), false};
  }
  std::string lowered = text::ascii_lower(name);
  // Covers names that differ from a canonical one only in case, such as "Bash"; "Shell" fails here
  // and becomes "bash" through the alias step.
  if (lookup_canonical(lowered)) {
    return {std::move(lowered), true};
  }
  if (const CanonicalTool* tool = lookup_alias(lowered)) {
    return {std::string(tool->name), true};
  }
  // These names are lower-cased without splitting. camel_to_snake would turn "My_Tool" into
  // "my__tool" and "FOO" into "f_o_o"; here they become "my_tool" and "foo".
  if (name.find('_') != std::string_view::npos || (has_ascii_upper(name) && !has_ascii_lower(name))) {
    return {std::move(lowered), false};
  }
  if (has_mixed_case(name)) {
    std::string snake = camel_to_snake(name);
    bool canonical = lookup_canonical(snake) != nullptr;
    return {std::move(snake), canonical};
  }
  // What is left has no underscore and no ASCII capital, so there is nothing to convert.
  return {std::string(name), false};
}

Result<NormalizedToolEntry, ToolEntryError> normalize_entry(std::string_view entry) {
  std::string_view trimmed = text::trim_white_space(entry);
  if (trimmed.empty()) {
    return ToolEntryError::EmptyName;
  }
  EntryParts parts = split_entry(trimmed);
  std::string_view name = text::trim_white_space(parts.name);
  // The entry was not empty, but the part before its suffix may be.
  if (name.empty()) {
    return ToolEntryError::EmptyName;
  }
  // The whole entry is tried as an MCP reference before its name is looked at, and a valid one is
  // returned as trimmed and counted as canonical.
  if (mcp_ref::parse(trimmed)) {
    return NormalizedToolEntry{std::string(trimmed), true};
  }
  // An entry that names mcp in any case and has a suffix, yet did not parse above, is an error. A
  // bare "mcp" has no suffix and goes on as an ordinary unknown name.
  if (!parts.suffix.empty() && ascii_equal_ignoring_case(name, "mcp")) {
    return ToolEntryError::MalformedMcpRef;
  }
  CanonicalizedName canonical = canonicalize(name);
  // Only the name is canonicalized and the suffix goes back on unchanged: the name "Shell" with
  // some suffix becomes "bash" with that same suffix.
  canonical.text.append(parts.suffix);
  return NormalizedToolEntry{std::move(canonical.text), canonical.canonical};
}

}  // namespace kivo::compiler::tool_names
