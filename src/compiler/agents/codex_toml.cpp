/*
 * Turns an agent profile into the text of a Codex TOML file, plus notes on settings that text
 * leaves out. lower_codex_agent gathers the notes in a fixed order, then has codex_agent_toml fill
 * the optional fields and serialize_agent_toml write them as a table. The notes are worked out
 * from the profile, not from the finished fields, so a key added to or removed from the file needs
 * its note changed separately.
 */
#include "compiler/agents/codex_toml.hpp"

#include "compiler/tool_names/tool_list.hpp"
#include "text/unicode.hpp"
#include "tomlio/value.hpp"
#include "tomlio/write.hpp"

namespace kivo::compiler::agents {
namespace {

constexpr std::string_view k_codex_label = "Codex";
constexpr std::string_view k_codex_mcp_reason = "Codex per-tool MCP gating lives in server config, not the tool list";

// Default has no spelling here: it gives none, so no approval_policy key is written and an
// explicit default looks the same in the file as an unset approval. Confirm, for example, becomes
// "untrusted".
std::optional<std::string> codex_approval(types::ApprovalMode mode) {
  switch (mode) {
    case types::ApprovalMode::Default:
      return std::nullopt;
    case types::ApprovalMode::Auto:
      return "on-request";
    case types::ApprovalMode::Confirm:
      return "untrusted";
    case types::ApprovalMode::Never:
      return "never";
  }
  // Reached only by a value outside the four enumerators; having no default label lets compilers
  // warn when a mode is added.
  return std::nullopt;
}

}  // namespace

CodexAgentToml codex_agent_toml(const AgentProfile& profile, std::string_view body,
                                const std::optional<std::string>& model) {
  CodexAgentToml file;
  file.name = profile.name;
  file.description = profile.description;
  file.model = model;
  if (profile.effort) {
    file.model_reasoning_effort = std::string(types::effort_name(*profile.effort));
  }
  if (profile.sandbox) {
    file.sandbox_mode = std::string(types::sandbox_mode_name(*profile.sandbox));
  }
  if (profile.approval) {
    file.approval_policy = codex_approval(*profile.approval);
  }
  // Only the end is trimmed, so leading blank lines stay. A body of "Review.\n\n" is stored as
  // "Review.", and one of nothing but white space leaves developer_instructions absent.
  std::string_view instructions = text::trim_white_space_end(body);
  if (!instructions.empty()) {
    file.developer_instructions = std::string(instructions);
  }
  return file;
}

std::string serialize_agent_toml(const CodexAgentToml& file) {
  // Our own writer keeps insertion order; the field order is the file's.
  tomlio::Value table = tomlio::Value::table();
  tomlio::insert_text(table, "name", file.name);
  tomlio::insert_text(table, "description", file.description);
  tomlio::insert_text(table, "model", file.model);
  tomlio::insert_text(table, "model_reasoning_effort", file.model_reasoning_effort);
  tomlio::insert_text(table, "sandbox_mode", file.sandbox_mode);
  tomlio::insert_text(table, "approval_policy", file.approval_policy);
  tomlio::insert_text(table, "developer_instructions", file.developer_instructions);
  tomlio::TomlResult<std::string> text = tomlio::write_document(table);
  return text ? std::move(*text) : std::string();
}

LoweredAgent lower_codex_agent(const AgentProfile& profile, std::string_view body,
                               const std::optional<std::string>& model) {
  // The TOML has no tool list, so the split serves the notes alone: plain names and MCP references
  // are reported separately.
  const tool_names::ToolPolicy policy =
      tool_names::split_tool_policy(profile.tools, profile.tools_denied, profile.disallowed_tools);
  LoweredAgent out;
  LoweringNotes& notes = out.notes;
  using Kind = LoweringNoteKind;
  push_field_note(notes, Kind::Dropped, "skills", k_codex_label,
                  !profile.skills.load.empty() || !profile.skills.available.empty());
  push_field_note(notes, Kind::Dropped, "tools", k_codex_label, !policy.allowed.empty());
  push_field_note(notes, Kind::Dropped, "disallowed-tools", k_codex_label, !policy.denied.empty());
  push_mcp_note(policy.allowed_mcp.size(), policy.denied_mcp.size(), k_codex_label, k_codex_mcp_reason, notes);
  push_field_note(notes, Kind::HalvoranOnly, "mode", k_codex_label, profile.mode.has_value());
  push_field_note(notes, Kind::HalvoranOnly, "autocompact", k_codex_label, profile.autocompact.has_value());
  push_field_note(notes, Kind::HalvoranOnly, "autocompact_pct", k_codex_label, profile.autocompact_pct.has_value());
  push_field_note(notes, Kind::HalvoranOnly, "model-policies", k_codex_label, !profile.model_policies.empty());
  // fanout is a plain number rather than an optional, so 0 counts as not set.
  push_field_note(notes, Kind::HalvoranOnly, "fanout", k_codex_label, profile.fanout != 0);
  auto own = profile.harness_overrides.find("codex");
  push_field_note(notes, Kind::HalvoranOnly, "native-config", k_codex_label,
                  own != profile.harness_overrides.end() && !own->second.empty());
  profile.push_invocation_notes(k_codex_label, notes);
  out.content = serialize_agent_toml(codex_agent_toml(profile, body, model));
  return out;
}

}  // namespace kivo::compiler::agents
