#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "config/model_policy.hpp"
#include "frontmatter/skill_refs.hpp"
#include "jsonio/value.hpp"
#include "types/harness.hpp"
#include "types/policy_mode.hpp"
#include "yamlio/value.hpp"

// The settings of one agent file, read from its front matter. Reading never
// fails: every problem is an issue and the rest of the profile is built.
namespace kivo::compiler::agents {

enum class AgentMode : std::uint8_t { Primary, Subagent };

// "primary" or "subagent".
std::string_view agent_mode_name(AgentMode mode);

// Harness key as written -> target-native key -> value. Both levels, and
// every object inside the values, are sorted by key; no value is null.
using HarnessOverrides = std::map<std::string, std::map<std::string, jsonio::Value>>;

struct AgentProfile {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<types::TargetHarness> harness;
  std::optional<AgentMode> mode;
  std::optional<std::string> model;
  bool model_invocable = true;
  bool model_invocable_set = false;  // a boolean was written
  bool user_invocable = true;
  bool user_invocable_set = false;
  std::optional<types::ApprovalMode> approval;
  std::optional<types::SandboxMode> sandbox;
  std::optional<types::Effort> effort;
  std::optional<std::uint32_t> autocompact;     // tokens
  std::optional<std::uint8_t> autocompact_pct;  // 1 to 100
  frontmatter::SkillRefs skills;
  std::vector<std::string> subagents;
  std::vector<std::string> tools;         // normalised tool entries
  std::vector<std::string> tools_denied;  // denied through the map form of `tools`
  std::vector<std::string> disallowed_tools;
  HarnessOverrides harness_overrides;
  std::vector<config::ModelPolicyRule> model_policies;
  std::size_t fanout = 0;  // only the number of entries is read

  // A `Dropped` note for "model-invocable", then for "user-invocable", each
  // only when written as false.
  void push_invocation_notes(std::string_view harness_label, LoweringNotes& notes) const;
};

// One finding about one front-matter key.
struct AgentFieldIssue {
  struct InvalidValue {
    std::string field;  // dotted path; list positions in brackets
    std::string value;
    std::string allowed;
  };
  struct DeprecatedModels {};
  struct DeprecatedYolo {};
  struct UnknownHarness {
    std::string value;
  };
  struct UnknownHarnessOverride {
    std::string key;
  };
  struct RemovedField {
    std::string key;
  };

  using Value = std::variant<InvalidValue, DeprecatedModels, DeprecatedYolo, UnknownHarness, UnknownHarnessOverride,
                             RemovedField>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  AgentFieldIssue(V&& v) : value(std::forward<V>(v)) {}

  std::string fmt() const;
  // Error class: a caller that needs a usable profile does not use one with
  // an error. Invalid values under "harness-overrides" are warnings.
  bool is_error() const;
};

using AgentFieldIssues = std::vector<AgentFieldIssue>;

// Reads every known key of `mapping`, appending the issues in the order the
// keys are read. Unknown keys are ignored.
AgentProfile normalize_profile(const yamlio::Mapping& mapping, AgentFieldIssues& issues);

// Appends one `InvalidValue`; also the sink the tool-list readers report to.
void push_invalid_value(AgentFieldIssues& issues, std::string_view field, std::string_view value,
                        std::string_view allowed);

struct CheckedBool {
  bool value = true;
  bool set = false;
};

// `frontmatter::read_bool_field`, plus an `InvalidValue` under `field` with
// "boolean" for a value that is not one.
CheckedBool check_bool_field(std::string_view field, const yamlio::Value* value, AgentFieldIssues& issues);

// A front-matter value as JSON for a harness override; none, with an issue
// under `path`, for what JSON cannot hold (null, a non-finite number, a
// tagged value). Elements and members that give none are left out.
std::optional<jsonio::Value> convert_override_value(std::string_view path, const yamlio::Value& value,
                                                    AgentFieldIssues& issues);

}  // namespace kivo::compiler::agents
