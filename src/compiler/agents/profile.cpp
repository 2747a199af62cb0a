/*
 * Turns an agent's front-matter mapping into an `AgentProfile` and words the problems found on the
 * way. `normalize_profile` calls one reader after another, and they share the mapping, the profile
 * being filled and the issue list. A string or number that is refused leaves its profile field
 * empty and reading goes on, so one pass reports the problems of several keys. Issues are stored
 * as data: `fmt` turns one into a sentence and `is_error` decides whether it is an error or a
 * warning. The order of the calls in `normalize_profile` is the order of the issues.
 */
#include "compiler/agents/profile.hpp"

#include <array>
#include <limits>

#include "compiler/agents/lowered_agent.hpp"
#include "compiler/harness_traits.hpp"
#include "compiler/tool_names/tool_list.hpp"
#include "frontmatter/fields.hpp"
#include "frontmatter/frontmatter.hpp"

namespace kivo::compiler::agents {
namespace {

// Ends the message for the two spellings of the removed MCP key, so that the author of the file
// learns what to write in its place.
constexpr std::string_view k_mcp_tools_hint =
    "use `mcp(server)` or `mcp(server/tool)` entries in `tools:` / `disallowed-tools:` instead";

// The string under `key`, looked through a tag.
const std::string* profile_string(const yamlio::Mapping& mapping, std::string_view key) {
  // A value that is not a string gives null, just like a missing key. The callers therefore stay
  // silent about a wrong type here and report only strings they do not know.
  const yamlio::Value* value = mapping.find(key);
  return value ? value->untagged().as_string() : nullptr;
}

// Copies the text so that the profile does not depend on the mapping's lifetime. An empty string
// is still a value, distinct from an absent key.
std::optional<std::string> copy_string(const yamlio::Mapping& mapping, std::string_view key) {
  const std::string* text = profile_string(mapping, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The position of the match becomes the enumerator, so `names` must list the names in the enum's
// declaration order, starting at 0 without gaps. Reordering either side alone would silently map
// names to the wrong values. The comparison is exact, including case.
template <class Enum, std::size_t N>
std::optional<Enum> enum_from_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

// An unknown name leaves `harness` empty and adds an issue that `is_error` counts as an error.
void read_harness(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const std::string* text = profile_string(mapping, "harness");
  if (text == nullptr) {
    return;
  }
  if (std::optional<types::Harness> harness = types::parse_harness(*text)) {
    // The profile keeps the target harness from the traits table, not the parsed `types::Harness`
    // itself.
    profile.harness = harness_traits_for(*harness).target;
  } else {
    issues.push_back(AgentFieldIssue::UnknownHarness{*text});
  }
}

// Only the two exact spellings are taken; for example `Primary` with a capital is reported and
// `mode` stays empty.
void read_mode(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const std::string* text = profile_string(mapping, "mode");
  if (text == nullptr) {
    return;
  }
  if (*text == "primary") {
    profile.mode = AgentMode::Primary;
  } else if (*text == "subagent") {
    profile.mode = AgentMode::Subagent;
  } else {
    push_invalid_value(issues, "mode", *text, "primary, subagent");
  }
}

// Fills the value and its "was written" flag together through the two references, because a
// default of true must stay distinguishable from a written true.
void read_invocable(const yamlio::Mapping& mapping, std::string_view field, bool& value, bool& set,
                    AgentFieldIssues& issues) {
  auto found = frontmatter::get_either_spelling(mapping, field);
  // The issue is filed under `field` as passed in, whichever spelling the mapping used. A key that
  // was not found is handed on as null.
  CheckedBool checked = check_bool_field(field, found ? &found->second : nullptr, issues);
  value = checked.value;
  set = checked.set;
}

void read_approval(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const std::string* text = profile_string(mapping, "approval");
  if (text == nullptr) {
    return;
  }
  // `yolo` is tested before the name table and still takes effect as `Never`. Its issue is only a
  // warning, so older agent files keep working.
  if (*text == "yolo") {
    profile.approval = types::ApprovalMode::Never;
    issues.push_back(AgentFieldIssue::DeprecatedYolo{});
  } else if (auto mode = enum_from_name<types::ApprovalMode>(types::k_approval_mode_names, *text)) {
    profile.approval = mode;
  } else {
    push_invalid_value(issues, "approval", *text, "default, auto, confirm, never");
  }
}

void read_sandbox(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const std::string* text = profile_string(mapping, "sandbox");
  if (text == nullptr) {
    return;
  }
  if (auto mode = enum_from_name<types::SandboxMode>(types::k_sandbox_mode_names, *text)) {
    profile.sandbox = mode;
  } else {
    push_invalid_value(issues, "sandbox", *text, "default, read-only, workspace-write, danger-full-access");
  }
}

// `none` counts as no setting: it leaves `effort` empty without an issue, exactly as if the key
// were absent.
void read_effort(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const std::string* text = profile_string(mapping, "effort");
  if (text == nullptr || *text == "none") {
    return;
  }
  if (*text == "max") {
    // `max` is accepted as another word for `Xhigh`, although the list of allowed values in the
    // message below does not offer it.
    profile.effort = types::Effort::Xhigh;
  } else if (auto effort = enum_from_name<types::Effort>(types::k_effort_names, *text)) {
    profile.effort = effort;
  } else {
    push_invalid_value(issues, "effort", *text, "low, medium, high, xhigh, none");
  }
}

// A non-negative integer, looked through a tag; none for anything else.
std::optional<std::uint64_t> non_negative_integer(const yamlio::Value& value) {
  const yamlio::Integer* integer = value.untagged().as_integer();
  // The sign is tested first, so that a negative number never reaches the unsigned conversion.
  if (integer == nullptr || integer->is_negative()) {
    return std::nullopt;
  }
  return integer->as_u64();
}

void read_autocompact(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const yamlio::Value* value = mapping.find("autocompact");
  if (value == nullptr) {
    return;
  }
  std::optional<std::uint64_t> tokens = non_negative_integer(*value);
  if (!tokens) {
    // The value may be of any type here, so its debug notation is shown instead of a string.
    push_invalid_value(issues, "autocompact", yamlio::debug_notation(*value), "integer (token count)");
  } else if (*tokens > std::numeric_limits<std::uint32_t>::max()) {
    push_invalid_value(issues, "autocompact", std::to_string(*tokens), "integer 0\u20134294967295");
  } else {
    profile.autocompact = static_cast<std::uint32_t>(*tokens);
  }
}

void read_autocompact_pct(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const yamlio::Value* value = mapping.find("autocompact_pct");
  if (value == nullptr) {
    return;
  }
  std::optional<std::uint64_t> pct = non_negative_integer(*value);
  if (!pct) {
    push_invalid_value(issues, "autocompact_pct", yamlio::debug_notation(*value), "integer 1\u2013100");
  } else if (*pct == 0 || *pct > 100) {
    // Zero is refused here, unlike in `autocompact`. So 1 and 100 pass, while 0 and 101 are
    // reported. The bound also keeps the cast to eight bits below from losing anything.
    push_invalid_value(issues, "autocompact_pct", std::to_string(*pct), "integer 1\u2013100");
  } else {
    profile.autocompact_pct = static_cast<std::uint8_t>(*pct);
  }
}

// Works on two levels, harness blocks and the keys inside them. A bad part is reported and skipped
// by itself, so its siblings are still stored. The paths built here all begin with
// "harness-overrides", which is what `is_error` looks for to treat them as warnings.
void read_harness_overrides(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const yamlio::Value* value = mapping.find("harness-overrides");
  if (value == nullptr) {
    return;
  }
  const yamlio::Mapping* blocks = value->untagged().as_mapping();
  if (blocks == nullptr) {
    push_invalid_value(issues, "harness-overrides", yamlio::debug_notation(*value),
                       "mapping of harness name to target-native config mapping");
    return;
  }
  for (const yamlio::Entry& entry : blocks->entries()) {
    const std::string* key = entry.key.untagged().as_string();
    if (key == nullptr) {
      push_invalid_value(issues, "harness-overrides", yamlio::debug_notation(entry.key), "string harness keys");
      // Without a string key there is no name to build a path from, so the issue goes under the
      // plain field name.
      continue;
    }
    const std::string block_path = "harness-overrides." + *key;
    const yamlio::Mapping* block = entry.value.untagged().as_mapping();
    if (block == nullptr) {
      push_invalid_value(issues, block_path, yamlio::debug_notation(entry.value), "mapping of target-native keys");
      continue;
    }
    if (harness_traits_by_name(*key) == nullptr) {
      // No `continue` follows: a block for an unknown harness is reported but still converted and
      // stored under the key as written.
      issues.push_back(AgentFieldIssue::UnknownHarnessOverride{*key});
    }
    std::map<std::string, jsonio::Value> stored;
    for (const yamlio::Entry& inner : block->entries()) {
      const std::string* inner_key = inner.key.untagged().as_string();
      if (inner_key == nullptr) {
        push_invalid_value(issues, block_path, yamlio::debug_notation(inner.key), "string target-native keys");
        continue;
      }
      // The conversion reports its own issue when it gives nothing, so the key is just left out
      // here. For a key `a` in the block `codex` the path is "harness-overrides.codex.a".
      if (auto converted = convert_override_value(block_path + "." + *inner_key, inner.value, issues)) {
        stored.insert_or_assign(*inner_key, std::move(*converted));
      }
    }
    // A block that was empty, or lost all its keys above, adds no entry, so a harness found in
    // `harness_overrides` has at least one key.
    if (!stored.empty()) {
      profile.harness_overrides.insert_or_assign(*key, std::move(stored));
    }
  }
}

// The issue of one refused `model-policies` rule, under `base`.
void push_policy_issue(const config::ModelPolicyError& error, const std::string& base, AgentFieldIssues& issues) {
  using E = config::ModelPolicyError;
  // Two bases are used: problems of the match are placed under `.match`, the others under the rule
  // itself or one of its own keys. An empty `alias` in the first rule is reported under
  // "model-policies[1].match.alias".
  const std::string match = base + ".match";
  constexpr std::string_view kinds = "model, alias, model-glob";
  constexpr std::string_view one_kind = "mapping with exactly one of model, alias, model-glob";
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::RuleNotMapping>) {
          push_invalid_value(issues, base, e.rendering, "mapping with match and override");
        } else if constexpr (std::is_same_v<T, E::MatchMissing>) {
          push_invalid_value(issues, match, "<missing>", one_kind);
        } else if constexpr (std::is_same_v<T, E::MatchNotMapping>) {
          push_invalid_value(issues, match, e.rendering, one_kind);
        } else if constexpr (std::is_same_v<T, E::MatchNotSingle>) {
          push_invalid_value(issues, match, e.rendering, "exactly one of model, alias, model-glob");
        } else if constexpr (std::is_same_v<T, E::MatchKeyNotString>) {
          push_invalid_value(issues, match, e.rendering, kinds);
        } else if constexpr (std::is_same_v<T, E::UnknownMatchKey>) {
          push_invalid_value(issues, match, e.key, kinds);
        } else if constexpr (std::is_same_v<T, E::MatchValueNotString>) {
          push_invalid_value(issues, match + "." + e.key, e.rendering, "non-empty string");
        } else if constexpr (std::is_same_v<T, E::MatchValueEmpty>) {
          push_invalid_value(issues, match + "." + e.key, "<empty>", "non-empty string");
        } else if constexpr (std::is_same_v<T, E::OverrideNotMapping>) {
          push_invalid_value(issues, base + ".override", e.rendering, "mapping");
        } else {
          // Makes the last branch exact: an error kind added to the variant without a branch here
          // stops the build instead of being reported as a bad `no-fallback`.
          static_assert(std::is_same_v<T, E::NoFallbackNotBool>);
          push_invalid_value(issues, base + ".no-fallback", e.rendering, "boolean");
        }
      },
      error.value);
}

// A refused rule is reported and left out while the later ones are still read. Positions in
// `model_policies` can therefore differ from those in the file: if rule 1 is refused, rule 2 is
// stored at index 0.
void read_model_policies(const yamlio::Mapping& mapping, AgentProfile& profile, AgentFieldIssues& issues) {
  const yamlio::Value* value = mapping.find("model-policies");
  if (value == nullptr) {
    return;
  }
  const yamlio::Sequence* rules = value->untagged().as_sequence();
  if (rules == nullptr) {
    push_invalid_value(issues, "model-policies", yamlio::debug_notation(*value), "sequence of rules");
    return;
  }
  for (std::size_t i = 0; i < rules->size(); ++i) {
    auto rule = config::parse_model_policy_rule((*rules)[i]);
    if (rule) {
      profile.model_policies.push_back(std::move(*rule));
    } else {
      // Rules are counted from 1 in messages.
      push_policy_issue(rule.error(), "model-policies[" + std::to_string(i + 1) + "]", issues);
    }
  }
}

}  // namespace

std::string_view agent_mode_name(AgentMode mode) { return mode == AgentMode::Primary ? "primary" : "subagent"; }

// Only a written false is lost on a harness that cannot express it. A written true asks for
// nothing beyond the default and so gives no note.
void AgentProfile::push_invocation_notes(std::string_view harness_label, LoweringNotes& notes) const {
  if (model_invocable_set && !model_invocable) {
    notes.push_back(dropped_note("model-invocable", harness_label));
  }
  if (user_invocable_set && !user_invocable) {
    notes.push_back(dropped_note("user-invocable", harness_label));
  }
}

// Each kind of issue has its own sentence. An `InvalidValue` with field `mode` and value `fast`
// reads: agent field `mode` has invalid value `fast`; allowed: primary, subagent.
std::string AgentFieldIssue::fmt() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, InvalidValue>) {
          return "agent field `" + e.field + "` has invalid value `" + e.value + "`; allowed: " + e.allowed;
        } else if constexpr (std::is_same_v<T, DeprecatedModels>) {
          return "agent uses deprecated `models:` field; rename to `model-overrides:`";
        } else if constexpr (std::is_same_v<T, DeprecatedYolo>) {
          return "agent uses deprecated `approval: yolo`; use `approval: never` instead";
        } else if constexpr (std::is_same_v<T, UnknownHarness>) {
          return "unknown harness `" + e.value + "`; known: claude, codex, opencode, cursor, pi";
        } else if constexpr (std::is_same_v<T, UnknownHarnessOverride>) {
          return "unknown harness override `" + e.key + "`; preserving passthrough block";
        } else {
          // Guards the final branch in the same way as in `push_policy_issue`: a new issue kind
          // has to be given its text before this compiles.
          static_assert(std::is_same_v<T, RemovedField>);
          if (e.key == "mcp-tools" || e.key == "mcp_tools") {
            return "agent field `" + e.key + "` has been removed; " + std::string(k_mcp_tools_hint);
          }
          return "agent field `" + e.key + "` has been removed";
        }
      },
      value);
}

// An invalid value is judged by its field path: "harness-overrides.codex" is a warning, "mode" is
// an error. Of the other kinds, an unknown harness and a removed field are errors; the two
// deprecations and an unknown override harness are warnings. Renaming the override path in
// `read_harness_overrides` would change the class of its issues.
bool AgentFieldIssue::is_error() const {
  if (const auto* invalid = std::get_if<InvalidValue>(&value)) {
    return !invalid->field.starts_with("harness-overrides");
  }
  return std::holds_alternative<UnknownHarness>(value) || std::holds_alternative<RemovedField>(value);
}

void push_invalid_value(AgentFieldIssues& issues, std::string_view field, std::string_view value,
                        std::string_view allowed) {
  // Copies all three texts, since callers pass temporaries such as the result of `std::to_string`.
  issues.push_back(AgentFieldIssue::InvalidValue{std::string(field), std::string(value), std::string(allowed)});
}

// An offending value adds an issue but does not change the result: the value and the flag are
// returned as the reader gave them.
CheckedBool check_bool_field(std::string_view field, const yamlio::Value* value, AgentFieldIssues& issues) {
  frontmatter::BoolField read = frontmatter::read_bool_field(value);
  if (read.offending) {
    push_invalid_value(issues, field, *read.offending, "boolean");
  }
  return CheckedBool{read.value, read.set};
}

AgentProfile normalize_profile(const yamlio::Mapping& mapping, AgentFieldIssues& issues) {
  AgentProfile profile;
  profile.name = frontmatter::get_name(mapping);
  profile.description = copy_string(mapping, "description");
  read_harness(mapping, profile, issues);
  profile.model = copy_string(mapping, "model");
  read_mode(mapping, profile, issues);
  read_invocable(mapping, "model-invocable", profile.model_invocable, profile.model_invocable_set, issues);
  read_invocable(mapping, "user-invocable", profile.user_invocable, profile.user_invocable_set, issues);
  read_approval(mapping, profile, issues);
  read_sandbox(mapping, profile, issues);
  read_effort(mapping, profile, issues);
  read_autocompact(mapping, profile, issues);
  read_autocompact_pct(mapping, profile, issues);
  profile.skills = frontmatter::skills_field(mapping);
  if (const yamlio::Value* subagents = mapping.find("subagents")) {
    profile.subagents = frontmatter::string_list(*subagents);
  }

  // Lets the tool-list parsers report without knowing about `AgentFieldIssues`. It holds `issues`
  // by reference, so it must not be kept beyond this call.
  const tool_names::ToolIssueSink sink = [&issues](std::string_view location, std::string_view value,
                                                   std::string_view allowed) {
    push_invalid_value(issues, location, value, allowed);
  };
  if (const yamlio::Value* tools = mapping.find("tools")) {
    // One `tools` value can yield both an allowed and a denied list. The denied part stays apart
    // from `disallowed_tools`, which comes from its own key.
    tool_names::ToolsField field = tool_names::parse_tools_field("tools", *tools, sink);
    profile.tools = std::move(field.allowed);
    profile.tools_denied = std::move(field.denied);
  }
  if (const yamlio::Value* denied = mapping.find("disallowed-tools")) {
    profile.disallowed_tools = tool_names::parse_tool_list("disallowed-tools", *denied, sink);
  }

  read_harness_overrides(mapping, profile, issues);
  read_model_policies(mapping, profile, issues);
  if (const yamlio::Value* fanout = mapping.find("fanout")) {
    if (const yamlio::Sequence* entries = fanout->as_sequence()) {
      profile.fanout = entries->size();
    }
  }
  // The old key is only reported; nothing under it reaches the profile.
  if (mapping.contains("models")) {
    issues.push_back(AgentFieldIssue::DeprecatedModels{});
  }
  // Each spelling is looked up separately, so a file holding both gets two issues, each quoting
  // the key as written.
  for (std::string_view removed : {"mcp-tools", "mcp_tools"}) {
    if (mapping.contains(removed)) {
      issues.push_back(AgentFieldIssue::RemovedField{std::string(removed)});
    }
  }
  return profile;
}

}  // namespace kivo::compiler::agents
