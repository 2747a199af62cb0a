#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "yamlio/value.hpp"

namespace kivo::config {

// What a rule's match value is compared with.
enum class PolicyMatchKind : std::uint8_t { Model, Alias, ModelGlob };

// The `match` keys that spell each kind, in `PolicyMatchKind` order.
inline constexpr std::array<std::string_view, 3> k_policy_match_keys = {"model", "alias", "model-glob"};

// One `model-policies` rule: when an agent's model matches, apply the
// overrides (and perhaps do not fall back to another model).
struct ModelPolicyRule {
  PolicyMatchKind match_kind = PolicyMatchKind::Model;
  // Trimmed of surrounding white space; never empty.
  std::string match_value;
  // In the order written; not checked here.
  yamlio::Mapping override;
  bool no_fallback = false;

  bool operator==(const ModelPolicyRule&) const = default;
};

// Why a rule was refused, one variant per check. `rendering` is the YAML
// model's debug notation of the offending value.
struct ModelPolicyError {
  struct RuleNotMapping {
    std::string rendering;
  };
  struct MatchMissing {};
  struct MatchNotMapping {
    std::string rendering;
  };
  struct MatchNotSingle {
    std::string rendering;
  };
  struct MatchKeyNotString {
    std::string rendering;
  };
  struct UnknownMatchKey {
    std::string key;
  };
  struct MatchValueNotString {
    std::string key;
    std::string rendering;
  };
  struct MatchValueEmpty {
    std::string key;
  };
  struct OverrideNotMapping {
    std::string rendering;
  };
  struct NoFallbackNotBool {
    std::string rendering;
  };

  using Value = std::variant<RuleNotMapping, MatchMissing, MatchNotMapping, MatchNotSingle, MatchKeyNotString,
                             UnknownMatchKey, MatchValueNotString, MatchValueEmpty, OverrideNotMapping,
                             NoFallbackNotBool>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ModelPolicyError(V&& v) : value(std::forward<V>(v)) {}

  // The display text; only `UnknownMatchKey` shows its payload.
  std::string message() const;
};

// Reads one rule from a generic YAML value (a front matter element, or a TOML
// element through `deserialize_model_policy_rule`), checking in a fixed order
// and stopping at the first failure. A tag counts as the value it wraps,
// except around `no-fallback`. Keys other than `match`, `override` and
// `no-fallback` are ignored.
Result<ModelPolicyRule, ModelPolicyError> parse_model_policy_rule(const yamlio::Value& rule);

// One element of a TOML `model-policies` array: converted to the YAML model
// (a table becomes a mapping with string keys in document order; a date or
// time has no YAML form and is refused), then checked as above; a refused rule
// is a TOML reader error whose message is the rule error's text.
tomlio::TomlResult<ModelPolicyRule> deserialize_model_policy_rule(const tomlio::Value& element);

// The rule as one table: `match` always (one key, the kind's name), `override`
// when it has an entry, `no-fallback` only when true. Fails when the override
// holds what TOML cannot: a null, a tagged value, a key that is not a string,
// an integer outside 64-bit signed range.
tomlio::TomlResult<tomlio::Value> serialize_model_policy_rule(const ModelPolicyRule& rule);

// A whole `model-policies` array, and back (an array of rule tables); a
// failing element's error names its index.
tomlio::TomlStatus deserialize_model_policy_rules(const tomlio::Value& value, std::vector<ModelPolicyRule>& out);
tomlio::TomlResult<tomlio::Value> serialize_model_policy_rules(const std::vector<ModelPolicyRule>& rules);

}  // namespace kivo::config
