/*
 * Renders an agent as Markdown with YAML front matter, driven by one constant record per harness.
 * render_agent_markdown splits the tool policy, then lets a MarkdownWriter walk the record twice:
 * write puts the listed fields into the mapping, and report turns the listed rules into notes.
 * Both passes append to the same note list, so table order decides key order and note order. The
 * finished mapping is then rendered between two "---" lines ahead of the body. A setting named in
 * neither table is neither written nor noted here, so moving one means editing both tables.
 */
#include "compiler/agents/markdown.hpp"

#include <array>
#include <cstdlib>

#include "compiler/agents/mcp_notes.hpp"
#include "compiler/harness_traits.hpp"
#include "compiler/tool_names/projection.hpp"
#include "compiler/tool_names/tool_list.hpp"
#include "error/result.hpp"
#include "text/unicode.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::agents {
namespace {

using Field = AgentField;
using Rule = AgentFieldRuleKind;

constexpr std::string_view k_cursor_approval_reason =
    "auto maps to --force, yolo to --yolo; confirm has no Cursor equivalent and falls back to default";
constexpr std::string_view k_cursor_sandbox_reason =
    "Cursor only supports enabled/disabled; workspace-write and danger-full-access both map to disabled";
constexpr std::string_view k_variant_effort_reason = "effort maps to --variant on subprocess only";
constexpr std::string_view k_session_mcp_reason = "MCP grants on subprocess errors; streaming uses session payload";

// Field::Tools covers allowed and denied lists together with their MCP references, which is why
// the Claude rules below have no entry for tools or MCP.
constexpr std::array k_claude_fields = {Field::NameAndDescription, Field::Model, Field::Skills, Field::Tools,
                                        Field::Effort};
constexpr std::array k_claude_rules = {AgentFieldRule{Rule::Approval, {}}, AgentFieldRule{Rule::Sandbox, {}},
                                       AgentFieldRule{Rule::Mode, {}}, AgentFieldRule{Rule::HalvoranOnlyFields, {}},
                                       AgentFieldRule{Rule::InvocationFlags, {}}};

constexpr std::array k_opencode_fields = {Field::NameAndDescription, Field::Model, Field::Mode};
constexpr std::array k_opencode_rules = {
    AgentFieldRule{Rule::Approval, {}},
    AgentFieldRule{Rule::Sandbox, {}},
    AgentFieldRule{Rule::ToolsDropped, {}},
    AgentFieldRule{Rule::DisallowedToolsDropped, {}},
    AgentFieldRule{Rule::Effort, k_variant_effort_reason},
    AgentFieldRule{Rule::McpApproximate, k_session_mcp_reason},
    AgentFieldRule{Rule::HalvoranOnlyFields, {}},
    AgentFieldRule{Rule::InvocationFlags, {}},
};

constexpr std::array k_cursor_fields = {Field::NameAndDescription, Field::Model, Field::Skills, Field::Mode};
// The reasons on approval and sandbox turn their notes into approximations; the other three
// harnesses give none there, so the same settings are noted as left to the launcher.
constexpr std::array k_cursor_rules = {
    AgentFieldRule{Rule::Approval, k_cursor_approval_reason},
    AgentFieldRule{Rule::Sandbox, k_cursor_sandbox_reason},
    AgentFieldRule{Rule::ToolsDropped, {}},
    AgentFieldRule{Rule::DisallowedToolsDropped, {}},
    AgentFieldRule{Rule::Effort, k_variant_effort_reason},
    AgentFieldRule{Rule::McpApproximate, k_session_mcp_reason},
    AgentFieldRule{Rule::HalvoranOnlyFields, {}},
    AgentFieldRule{Rule::InvocationFlags, {}},
};

constexpr std::array k_pi_fields = {Field::NameAndDescription, Field::Model, Field::Mode};
// MCP references are reported as dropped here, while OpenCode and Cursor report them as
// approximated.
constexpr std::array k_pi_rules = {
    AgentFieldRule{Rule::Approval, {}},
    AgentFieldRule{Rule::Sandbox, {}},
    AgentFieldRule{Rule::ToolsDropped, {}},
    AgentFieldRule{Rule::DisallowedToolsDropped, {}},
    AgentFieldRule{Rule::Effort, "Pi effort semantics unverified"},
    AgentFieldRule{Rule::McpDropped, {}},
    AgentFieldRule{Rule::HalvoranOnlyFields, {}},
    AgentFieldRule{Rule::InvocationFlags, {}},
};

// The records hold spans, not copies: they point at the arrays above, which have static storage
// and so stay valid for as long as the records are used.
const AgentCapabilities k_claude_capabilities{"Claude", k_claude_fields, k_claude_rules, {}, false,
                                              "disallowedTools"};
const AgentCapabilities k_opencode_capabilities{"OpenCode", k_opencode_fields, k_opencode_rules, {}, false,
                                                "disallowed-tools"};
const AgentCapabilities k_cursor_capabilities{
    "Cursor", k_cursor_fields, k_cursor_rules, "Cursor may use the same mode concept", true, "disallowed-tools"};
const AgentCapabilities k_pi_capabilities{"Pi", k_pi_fields, k_pi_rules, "Pi may use the same mode concept", false,
                                          "disallowed-tools"};

// Tool names in the harness's spelling, then the MCP references it can write.
std::vector<std::string> lowered_tool_list(const std::vector<std::string>& names, const std::vector<McpToolRef>& refs,
                                           types::TargetHarness harness, std::string_view field,
                                           std::string_view label, LoweringNotes& notes) {
  // Names are projected before references are formatted, so notes about names precede notes about
  // MCP references, matching the order of the returned list.
  std::vector<std::string> out = tool_names::project_list_with_notes(names, harness, field, notes);
  // The field name doubles as the selector: exactly "tools" takes the path for allowed references,
  // and any other text takes the one for denied references.
  std::vector<std::string> mcp = field == "tools" ? note_agent_tools_mcp(refs, harness, label, notes)
                                                  : note_agent_disallowed_mcp(refs, harness, label, notes);
  out.insert(out.end(), mcp.begin(), mcp.end());
  return out;
}

// Bundles the inputs and the two outputs of one rendering. Except for harness, the members are
// references to the caller's objects, so a writer must not outlive them, and the mapping must not
// be moved away until the last write is done. It is initialised by position, so member order
// matters to render_agent_markdown.
struct MarkdownWriter {
  types::TargetHarness harness;
  const AgentCapabilities& capabilities;
  const AgentProfile& profile;
  const tool_names::ToolPolicy& policy;
  const std::optional<std::string>& model;
  yamlio::Mapping& mapping;
  LoweringNotes& notes;

  void write(AgentField field) {
    switch (field) {
      case Field::NameAndDescription:
        if (profile.name) {
          mapping.set("name", *profile.name);
        }
        // Cursor's record is the one that sets flatten_description; the others write the
        // description as held.
        if (profile.description) {
          mapping.set("description", capabilities.flatten_description
                                         ? text::collapse_white_space(*profile.description)
                                         : *profile.description);
        }
        return;
      case Field::Model:
        // Tests presence, not content: an empty model string would still write the key.
        if (model) {
          mapping.set("model", *model);
        }
        return;
      case Field::Skills: {
        // Loaded skills come first, then available ones, in one list that no longer tells them
        // apart. Repeats are kept: load {a} with available {a, b} gives a, a, b.
        std::vector<std::string> skills = profile.skills.load;
        skills.insert(skills.end(), profile.skills.available.begin(), profile.skills.available.end());
        if (!skills.empty()) {
          mapping.set("skills", yamlio::string_sequence(skills));
        }
        return;
      }
      case Field::Tools: {
        std::vector<std::string> allowed =
            lowered_tool_list(policy.allowed, policy.allowed_mcp, harness, "tools", capabilities.label, notes);
        // An empty result writes no key at all rather than an empty sequence. The denied list
        // below is handled independently, so either key can appear without the other.
        if (!allowed.empty()) {
          mapping.set("tools", yamlio::string_sequence(allowed));
        }
        std::vector<std::string> denied = lowered_tool_list(policy.denied, policy.denied_mcp, harness,
                                                            "disallowed-tools", capabilities.label, notes);
        if (!denied.empty()) {
          // The key differs by harness, whereas the notes about this list keep the name
          // "disallowed-tools".
          mapping.set(capabilities.denied_tools_key, yamlio::string_sequence(denied));
        }
        return;
      }
      case Field::Effort:
        if (profile.effort) {
          // Xhigh alone is renamed, to "max"; other levels go out under the name effort_name
          // gives.
          mapping.set("effort", profile.effort == types::Effort::Xhigh ? std::string_view("max")
                                                                        : types::effort_name(*profile.effort));
        }
        return;
      case Field::Mode:
        if (profile.mode) {
          mapping.set("mode", agent_mode_name(*profile.mode));
          // The note depends on the mode being written and on the record having a mode_note:
          // Cursor and Pi get one, OpenCode writes the mode silently.
          push_field_note(notes, LoweringNoteKind::Approximate, "mode", capabilities.label,
                          !capabilities.mode_note.empty(), capabilities.mode_note);
        }
        return;
    }
  }

  // A rule with a reason approximates the field; without one it is left to
  // the launcher.
  void note_policy_field(const AgentFieldRule& rule, std::string_view field, bool set) {
    // With Cursor's approval reason the kind is Approximate and the reason travels with the note;
    // with an empty reason it is HalvoranOnly. When the profile does not set the field, no note is
    // made.
    LoweringNoteKind kind = rule.reason.empty() ? LoweringNoteKind::HalvoranOnly : LoweringNoteKind::Approximate;
    push_field_note(notes, kind, field, capabilities.label, set, rule.reason);
  }

  void report(const AgentFieldRule& rule) {
    const std::string_view label = capabilities.label;
    const bool any_mcp = !policy.allowed_mcp.empty() || !policy.denied_mcp.empty();
    using Kind = LoweringNoteKind;
    // Each rule decides from the profile or the split policy, never from the mapping, so a rule
    // still reports when its field was also written.
    switch (rule.kind) {
      case Rule::Approval:
        note_policy_field(rule, "approval", profile.approval.has_value());
        return;
      case Rule::Sandbox:
        note_policy_field(rule, "sandbox", profile.sandbox.has_value());
        return;
      case Rule::Mode:
        push_field_note(notes, Kind::HalvoranOnly, "mode", label, profile.mode.has_value());
        return;
      // Counts plain names only. An allowed list made up solely of MCP references gives no "tools"
      // note and is reported by the MCP rule instead.
      case Rule::ToolsDropped:
        push_field_note(notes, Kind::Dropped, "tools", label, !policy.allowed.empty());
        return;
      case Rule::DisallowedToolsDropped:
        push_field_note(notes, Kind::Dropped, "disallowed-tools", label, !policy.denied.empty());
        return;
      // Unlike approval and sandbox, effort is noted as approximate whether or not the rule has a
      // reason.
      case Rule::Effort:
        push_field_note(notes, Kind::Approximate, "effort", label, profile.effort.has_value(), rule.reason);
        return;
      case Rule::McpApproximate:
        push_mcp_note(policy.allowed_mcp.size(), policy.denied_mcp.size(), label, rule.reason, notes);
        return;
      case Rule::McpDropped:
        push_field_note(notes, Kind::Dropped, "mcp", label, any_mcp);
        return;
      case Rule::HalvoranOnlyFields: {
        push_field_note(notes, Kind::HalvoranOnly, "autocompact", label, profile.autocompact.has_value());
        push_field_note(notes, Kind::HalvoranOnly, "autocompact_pct", label, profile.autocompact_pct.has_value());
        push_field_note(notes, Kind::HalvoranOnly, "model-policies", label, !profile.model_policies.empty());
        push_field_note(notes, Kind::HalvoranOnly, "fanout", label, profile.fanout != 0);
        // Only the block under the harness's own lower-case name is its native config.
        auto own = profile.harness_overrides.find(std::string(harness_traits(harness).name));
        // An override block that exists but is empty counts as none; the end check has to come
        // first, since own may not be dereferenced otherwise.
        push_field_note(notes, Kind::HalvoranOnly, "native-config", label,
                        own != profile.harness_overrides.end() && !own->second.empty());
        return;
      }
      case Rule::InvocationFlags:
        profile.push_invocation_notes(label, notes);
        return;
    }
  }
};

}  // namespace

const AgentCapabilities& agent_capabilities(types::TargetHarness harness) {
  switch (harness) {
    case types::TargetHarness::Claude:
      return k_claude_capabilities;
    case types::TargetHarness::Opencode:
      return k_opencode_capabilities;
    case types::TargetHarness::Cursor:
      return k_cursor_capabilities;
    case types::TargetHarness::Pi:
      return k_pi_capabilities;
    case types::TargetHarness::Codex:
      break;
  }
  // The abort also covers a harness value outside the enumerators, and keeps control from running
  // off the end of a function that must return a reference.
  KIVO_ASSERT(false && "Codex agents are TOML files");
  std::abort();
}

LoweredAgent render_agent_markdown(types::TargetHarness harness, const AgentCapabilities& capabilities,
                                   const AgentProfile& profile, std::string_view body,
                                   const std::optional<std::string>& model) {
  // Split once and shared by both passes, so the written lists and the notes rest on the same
  // policy.
  const tool_names::ToolPolicy policy =
      tool_names::split_tool_policy(profile.tools, profile.tools_denied, profile.disallowed_tools);
  LoweredAgent out;
  yamlio::Mapping mapping;
  MarkdownWriter writer{harness, capabilities, profile, policy, model, mapping, out.notes};
  // Fields go before rules, so notes made while writing come first: a Cursor agent with a mode and
  // an approval lists "mode" ahead of "approval".
  for (AgentField field : capabilities.fields) {
    writer.write(field);
  }
  for (const AgentFieldRule& rule : capabilities.rules) {
    writer.report(rule);
  }
  // Without keys there are no "---" lines either, but the notes gathered so far are still
  // returned.
  if (mapping.empty()) {
    out.content = std::string(body);
    return out;
  }
  // Only strings and lists of strings are written. A noncharacter in one (an
  // overlay's description, a model name) cannot be quoted: it is written as
  // U+FFFD rather than losing the block; should the writer still refuse,
  // the block stays empty rather than the file.
  yamlio::Value block_value(std::move(mapping));
  // The plain rendering is tried first, so text is altered only when the writer has refused it.
  auto yaml = yamlio::render(block_value);
  if (!yaml) {
    yaml = yamlio::render(yamlio::without_noncharacters(block_value));
  }
  // The fences are written even when both renderings fail, giving "---\n---\n" and then the body.
  out.content = "---\n";
  if (yaml) {
    std::string_view block = *yaml;
    // A rendering that brings its own "---\n" loses those 4 characters, or the opening fence would
    // appear twice and end the front matter at once.
    if (block.starts_with("---\n")) {
      block.remove_prefix(4);
    }
    out.content += block;
    // The closing fence has to start on a line of its own. For an empty block the content already
    // ends with the opening fence's newline, so no blank line is added.
    if (!out.content.ends_with('\n')) {
      out.content += '\n';
    }
  }
  out.content += "---\n";
  out.content.append(body);
  return out;
}

}  // namespace kivo::compiler::agents
