/*
 * Builds the SKILL.md text for one harness from a parsed skill, along with notes on what was
 * dropped or only approximated and, for Codex, an extra policy file. lower_skill looks up the
 * harness's record in k_rules, splits the tool lists into a policy and lets a SkillWriter run the
 * record's rules one after another. The rules share one mapping and one result, and some rewrite
 * keys that earlier ones set, so the order within a rule list is part of the behavior. The mapping
 * is rendered with the body only after the last rule has run.
 */
#include "compiler/skills/lower_policy/lower_skill.hpp"

#include <array>

#include "compiler/agents/lowered_agent.hpp"
#include "compiler/harness_traits.hpp"
#include "compiler/skills/mcp_notes.hpp"
#include "compiler/tool_names/projection.hpp"
#include "compiler/tool_names/tool_list.hpp"
#include "error/result.hpp"
#include "frontmatter/frontmatter.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::skills::lower_policy {
namespace {

using Rule = SkillRule;

constexpr std::string_view k_convention_reason = "unknown tool projected via harness naming convention";
constexpr std::string_view k_claude_mcp_reason =
    "Claude skill allowed-tools grants MCP access; it does not restrict invocation";
constexpr std::string_view k_session_mcp_reason = "MCP grants on subprocess errors; streaming uses session payload";

// Tools must stay ahead of McpTools, because the MCP step reads the allowed-tools list back and
// appends to it; in the reverse order the tools step would overwrite the MCP names.
constexpr std::array k_claude_rules = {Rule::NameAndDescription, Rule::ModelInvocation, Rule::UserInvocation,
                                       Rule::Tools,              Rule::DisallowedTools, Rule::McpTools,
                                       Rule::WhenToUse,          Rule::LicenseAndMetadata, Rule::ExtraKeys};
// WhenToUse has to follow NameAndDescription, since the merged text replaces the description set
// there. Run earlier, it would itself be replaced by the plain description.
constexpr std::array k_codex_rules = {Rule::NameAndDescription, Rule::LicenseAndMetadata, Rule::ExtraKeys,
                                      Rule::ModelInvocation,    Rule::Tools,              Rule::DisallowedTools,
                                      Rule::McpTools,           Rule::UserInvocation,     Rule::WhenToUse};
constexpr std::array k_opencode_rules = {Rule::NameAndDescription, Rule::LicenseAndMetadata, Rule::ExtraKeys,
                                         Rule::ModelInvocation,    Rule::UserInvocation,     Rule::Tools,
                                         Rule::DisallowedTools,    Rule::McpTools,           Rule::WhenToUse};
// CursorAlwaysApply must run after NameAndDescription, whose description it may remove, and before
// WhenToUse, which relies on that removal.
constexpr std::array k_cursor_rules = {Rule::NameAndDescription, Rule::LicenseAndMetadata, Rule::ExtraKeys,
                                       Rule::CursorAlwaysApply,  Rule::Tools,              Rule::DisallowedTools,
                                       Rule::McpTools,           Rule::UserInvocation,     Rule::WhenToUse};
// Pi reports user-invocable through its own rule at the end of the list, so that note comes after
// those of the other rules.
constexpr std::array k_pi_rules = {Rule::NameAndDescription, Rule::ModelInvocation,    Rule::Tools,
                                   Rule::DisallowedTools,    Rule::McpTools,           Rule::WhenToUse,
                                   Rule::LicenseAndMetadata, Rule::ExtraKeys,          Rule::PiUserInvocation};

// In the order of `HarnessTraits::skill_rules`: claude, codex, opencode, pi, cursor.
const std::array<SkillLoweringRules, 5> k_rules = {{
    {"Claude", SkillMcpSupport::NativeList, {}, k_claude_rules, false, false, false, SkillToolsMode::ProjectWithNotes,
     ModelInvocationForm::Key},
    {"Codex", SkillMcpSupport::Note, "Codex uses -c mcp.servers.<name>.command", k_codex_rules, true, true, true,
     SkillToolsMode::Drop, ModelInvocationForm::PolicyFile},
    {"OpenCode", SkillMcpSupport::Note, k_session_mcp_reason, k_opencode_rules, true, true, true, SkillToolsMode::Drop,
     ModelInvocationForm::None},
    {"Pi", SkillMcpSupport::None, {}, k_pi_rules, true, false, false, SkillToolsMode::ProjectQuietly,
     ModelInvocationForm::Key},
    {"Cursor", SkillMcpSupport::Note, k_session_mcp_reason, k_cursor_rules, true, true, true, SkillToolsMode::Drop,
     ModelInvocationForm::Cursor},
}};

// True only for an explicit false: a document that leaves the setting out does not count as off,
// whatever model_invocable holds.
bool model_invocation_off(const SkillDoc& doc) { return doc.model_invocable_set && !doc.model_invocable; }

// Carries out the rules for one document, with mapping and out as the state they share. Except for
// harness the members are references, so a writer must not outlive the objects lower_skill built
// it from.
struct SkillWriter {
  types::TargetHarness harness;
  const SkillLoweringRules& rules;
  const SkillDoc& doc;
  const tool_names::ToolPolicy& policy;
  yamlio::Mapping& mapping;
  LoweredSkill& out;

  void note(LoweringNoteKind kind, std::string_view field, std::string_view reason = {}) {
    agents::push_field_note(out.notes, kind, field, rules.label, true, reason);
  }

  // Native names in order; a name spelled by the convention is approximate
  // when `with_notes`.
  std::vector<std::string> project(const std::vector<std::string>& names, std::string_view field, bool with_notes) {
    // Nothing is merged: there is one entry per input name, so two tools with the same native name
    // give it twice.
    std::vector<std::string> projected;
    projected.reserve(names.size());
    for (const std::string& name : names) {
      tool_names::ProjectedTool tool = tool_names::project_tool(name, harness);
      if (with_notes && tool.origin == tool_names::ToolOrigin::Unknown) {
        note(LoweringNoteKind::Approximate, field, k_convention_reason);
      }
      projected.push_back(std::move(tool.text));
    }
    return projected;
  }

  // Performs one step on whatever the earlier rules left in mapping. Optional fields that are not
  // set write no key, which lets a document without settings come out as the body alone.
  void run(SkillRule rule) {
    switch (rule) {
      case Rule::NameAndDescription:
        if (doc.name) {
          mapping.set("name", *doc.name);
        }
        if (doc.description) {
          mapping.set("description", *doc.description);
        }
        return;
      case Rule::LicenseAndMetadata:
        if (doc.license) {
          mapping.set("license", *doc.license);
        }
        if (doc.metadata) {
          mapping.set("metadata", *doc.metadata);
        }
        return;
      case Rule::ExtraKeys:
        for (const auto& [key, value] : doc.extra) {
          mapping.set(key, value);
        }
        return;
      case Rule::ModelInvocation:
        model_invocation();
        return;
      case Rule::UserInvocation:
        // A true value leaves no trace in the output; only false is written or reported.
        if (!doc.user_invocable) {
          if (rules.drops_user_invocable) {
            note(LoweringNoteKind::Dropped, "user-invocable");
          } else {
            mapping.set("user-invocable", yamlio::Value::boolean(false));
          }
        }
        return;
      case Rule::Tools:
        tools();
        return;
      case Rule::DisallowedTools:
        disallowed_tools();
        return;
      case Rule::McpTools:
        mcp_tools();
        return;
      case Rule::WhenToUse:
        when_to_use();
        return;
      case Rule::PiUserInvocation:
        if (!doc.user_invocable) {
          note(LoweringNoteKind::Dropped, "user-invocable");
        }
        return;
      case Rule::CursorAlwaysApply:
        // A source without front matter gets no key here, so the output can still be the body
        // alone.
        if (doc.has_frontmatter) {
          mapping.set("alwaysApply", yamlio::Value::boolean(false));
          if (model_invocation_off(doc)) {
            // The last key moves into the freed place: name, description, license, alwaysApply
            // becomes name, alwaysApply, license.
            mapping.swap_remove("description");
          }
        }
        return;
    }
  }

  void model_invocation() {
    switch (rules.model_invocation) {
      case ModelInvocationForm::Key:
        // This form tests the plain flag, while the policy file below is made only when the
        // setting was given explicitly.
        if (!doc.model_invocable) {
          mapping.set("disable-model-invocation", yamlio::Value::boolean(true));
        }
        return;
      case ModelInvocationForm::PolicyFile:
        if (model_invocation_off(doc)) {
          // The setting goes into a file of its own and the mapping gets no key, so a caller has
          // to write extra_files too or the setting is lost.
          out.extra_files.emplace_back(std::string(k_codex_policy_file), codex_policy_text());
        }
        return;
      // OpenCode runs this rule without effect; Cursor's form acts through CursorAlwaysApply and
      // when_to_use instead.
      case ModelInvocationForm::None:
      case ModelInvocationForm::Cursor:
        return;
    }
  }

  void tools() {
    // MCP references are kept apart in allowed_mcp, so a skill that allows nothing else returns
    // here and leaves the key to mcp_tools.
    if (policy.allowed.empty()) {
      return;
    }
    // One note stands for the whole list, however many tools it names.
    if (rules.tools_mode == SkillToolsMode::Drop) {
      note(LoweringNoteKind::Dropped, "tools");
      return;
    }
    const bool with_notes = rules.tools_mode == SkillToolsMode::ProjectWithNotes;
    mapping.set("allowed-tools", yamlio::string_sequence(project(policy.allowed, "tools", with_notes)));
  }

  void disallowed_tools() {
    // Plain and MCP denials share one key, so either kind is enough to go on.
    if (policy.denied.empty() && policy.denied_mcp.empty()) {
      return;
    }
    if (rules.drops_disallowed_tools) {
      note(LoweringNoteKind::Dropped, "disallowed-tools");
      return;
    }
    // Notes are asked for here even under ProjectQuietly, which silences only the allowed list:
    // for Pi an unknown denied tool is reported and an unknown allowed one is not.
    std::vector<std::string> names = project(policy.denied, "disallowed-tools", true);
    std::vector<std::string> mcp = note_skill_disallowed_mcp(policy.denied_mcp, harness, rules.label, out.notes);
    names.insert(names.end(), mcp.begin(), mcp.end());
    mapping.set("disallowed-tools", yamlio::string_sequence(names));
  }

  void mcp_tools() {
    if (policy.allowed_mcp.empty()) {
      return;
    }
    // None and Note report the references once as a group; only NativeList goes on to write names.
    switch (rules.mcp_support) {
      case SkillMcpSupport::None:
        note(LoweringNoteKind::Dropped, "mcp");
        return;
      case SkillMcpSupport::Note:
        note(LoweringNoteKind::Approximate, "mcp", rules.mcp_note);
        return;
      case SkillMcpSupport::NativeList:
        break;
    }
    std::vector<std::string> mcp = note_skill_mcp(policy.allowed_mcp, harness, rules.label, out.notes);
    // With no reference the harness can write, allowed-tools stays as the tools rule left it and
    // the note about granted access is not made.
    if (mcp.empty()) {
      return;
    }
    // The tools rule wrote this key, if anything did, as a list of strings.
    const yamlio::Value* current = mapping.find("allowed-tools");
    // The names are copied out before set changes the mapping, and current is not read after that.
    // A list [Read] and an MCP name X give [Read, X]; with no key yet the result is [X].
    std::vector<std::string> allowed = current ? tool_names::value_strings(*current) : std::vector<std::string>{};
    allowed.insert(allowed.end(), mcp.begin(), mcp.end());
    mapping.set("allowed-tools", yamlio::string_sequence(allowed));
    note(LoweringNoteKind::Approximate, "mcp", k_claude_mcp_reason);
  }

  void when_to_use() {
    // Without merging the text keeps a key of its own and the description is left alone.
    if (!rules.merges_when_to_use) {
      if (doc.when_to_use) {
        mapping.set("when_to_use", *doc.when_to_use);
      }
      return;
    }
    // CursorAlwaysApply has already removed the description in this case, and going on would put
    // it back.
    if (rules.model_invocation == ModelInvocationForm::Cursor && model_invocation_off(doc)) {
      return;
    }
    std::optional<std::string> text;
    if (doc.description && doc.when_to_use) {
      // A description A and a when-to-use text B become A, a blank line, then B; if only one is
      // present it stands alone.
      text = *doc.description + "\n\n" + *doc.when_to_use;
    } else if (doc.description) {
      text = doc.description;
    } else {
      text = doc.when_to_use;
    }
    if (text) {
      mapping.set("description", std::move(*text));
    }
  }
};

}  // namespace

// The index comes from the harness's traits, so the rows of k_rules and those indexes must change
// together. The reference points into a table that lives as long as the program.
const SkillLoweringRules& skill_lowering_rules(types::TargetHarness harness) {
  std::size_t index = harness_traits(harness).skill_rules;
  KIVO_ASSERT(index < k_rules.size());
  return k_rules[index];
}

// Builds the document from the inside out: a policy mapping whose one key is false, wrapped in an
// outer mapping under "policy".
std::string codex_policy_text() {
  yamlio::Mapping policy;
  policy.set("allow_implicit_invocation", yamlio::Value::boolean(false));
  yamlio::Mapping document;
  document.set("policy", yamlio::Value(std::move(policy)));
  auto text = yamlio::render(yamlio::Value(std::move(document)));
  KIVO_ASSERT(text.has_value());
  return *text + "\n";
}

LoweredSkill lower_skill(types::TargetHarness harness, const SkillDoc& doc, std::string_view body) {
  const SkillLoweringRules& rules = skill_lowering_rules(harness);
  // Split once, so that the three tool rules work from the same policy.
  const tool_names::ToolPolicy policy = tool_names::split_tool_policy(doc.tools, doc.tools_denied, doc.disallowed_tools);
  LoweredSkill out;
  frontmatter::Frontmatter lowered;
  lowered.body = std::string(body);
  SkillWriter writer{harness, rules, doc, policy, lowered.mapping, out};
  // Notes are added in this order too, so moving a rule changes the report as well as the front
  // matter.
  for (SkillRule rule : rules.rules) {
    writer.run(rule);
  }
  // Without a block flag an empty mapping renders as the body alone.
  // Every value comes from a document the reader took, or from the tables
  // here; the writer takes all of those.
  auto rendered = frontmatter::render(lowered);
  KIVO_ASSERT(rendered.has_value());
  out.content = std::move(*rendered);
  return out;
}

}  // namespace kivo::compiler::skills::lower_policy
