/*
 * Converts model policy rules between their written form and `ModelPolicyRule`. The checks of a
 * rule's content sit in the YAML parser: a TOML element is first turned into a YAML value, parsed
 * there, and a refusal is wrapped as a TOML error with the element's position. Writing builds the
 * TOML table directly and sends only the override mapping through the YAML bridge, so that is the
 * step that can fail. The list functions apply the single-rule ones to each element.
 */
#include "config/model_policy.hpp"

#include <fmt/format.h>

#include "config/yaml_bridge.hpp"
#include "text/unicode.hpp"
#include "tomlio/read.hpp"

namespace kivo::config {
namespace {

// Shared by the three ways `match` can have the wrong shape: absent, not a mapping, or holding no
// entry or several.
constexpr std::string_view k_match_message = "model policy `match` must contain exactly one of model, alias, model-glob";

}  // namespace

// The last branch takes every alternative not named above it. A new alternative without its own
// branch would therefore compile and show the `match` text.
std::string ModelPolicyError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RuleNotMapping>) {
          return "model policy rule must be a mapping";
        } else if constexpr (std::is_same_v<E, MatchKeyNotString>) {
          return "model policy `match` key must be a string";
        } else if constexpr (std::is_same_v<E, UnknownMatchKey>) {
          return fmt::format("unknown model policy match key `{}`; expected model, alias, or model-glob", e.key);
        } else if constexpr (std::is_same_v<E, MatchValueNotString>) {
          return "model policy `match` value must be a string";
        } else if constexpr (std::is_same_v<E, MatchValueEmpty>) {
          return "model policy `match` value must be a non-empty string";
        } else if constexpr (std::is_same_v<E, OverrideNotMapping>) {
          return "model policy `override` must be a mapping";
        } else if constexpr (std::is_same_v<E, NoFallbackNotBool>) {
          return "model policy `no-fallback` must be a boolean";
        } else {
          // MatchMissing, MatchNotMapping, MatchNotSingle.
          return std::string(k_match_message);
        }
      },
      value);
}

// The checks look through tags with `untagged()`, while `debug_notation` is given the value as it
// was before that. Each check returns at once, so later steps may rely on the earlier ones.
Result<ModelPolicyRule, ModelPolicyError> parse_model_policy_rule(const yamlio::Value& rule_value) {
  const yamlio::Mapping* rule = rule_value.untagged().as_mapping();
  if (rule == nullptr) {
    return ModelPolicyError{ModelPolicyError::RuleNotMapping{yamlio::debug_notation(rule_value)}};
  }
  const yamlio::Value* match_value = rule->find("match");
  if (match_value == nullptr) {
    return ModelPolicyError{ModelPolicyError::MatchMissing{}};
  }
  const yamlio::Mapping* match = match_value->untagged().as_mapping();
  if (match == nullptr) {
    return ModelPolicyError{ModelPolicyError::MatchNotMapping{yamlio::debug_notation(*match_value)}};
  }
  // An empty mapping is refused here as well, which is what makes `front()` below valid.
  if (match->size() != 1) {
    return ModelPolicyError{ModelPolicyError::MatchNotSingle{yamlio::debug_notation(*match_value)}};
  }
  const yamlio::Entry& entry = match->entries().front();
  const std::string* key = entry.key.untagged().as_string();
  if (key == nullptr) {
    return ModelPolicyError{ModelPolicyError::MatchKeyNotString{yamlio::debug_notation(entry.key)}};
  }
  // The value is checked before the key, so a bad key with a blank value
  // reports the value.
  const std::string* text = entry.value.untagged().as_string();
  if (text == nullptr) {
    return ModelPolicyError{ModelPolicyError::MatchValueNotString{*key, yamlio::debug_notation(entry.value)}};
  }
  // `trimmed` is a view into the string held by `rule_value`, so it is copied when stored in the
  // result. For example, " fast " is kept as "fast", while a value of spaces alone is refused.
  std::string_view trimmed = text::trim_white_space(*text);
  if (trimmed.empty()) {
    return ModelPolicyError{ModelPolicyError::MatchValueEmpty{*key}};
  }
  std::optional<PolicyMatchKind> kind;
  // The index found is the enum value: "model-glob" sits at index 2, which is
  // `PolicyMatchKind::ModelGlob`. Reordering the array or the enum alone would change what a rule
  // matches. The key is compared exactly and, unlike the value, is not trimmed.
  for (std::size_t i = 0; i < k_policy_match_keys.size(); ++i) {
    if (*key == k_policy_match_keys[i]) {
      kind = static_cast<PolicyMatchKind>(i);
    }
  }
  if (!kind) {
    return ModelPolicyError{ModelPolicyError::UnknownMatchKey{*key}};
  }

  ModelPolicyRule out;
  out.match_kind = *kind;
  out.match_value = std::string(trimmed);
  // A null override, tagged or not, counts as an absent one and leaves the mapping empty.
  if (const yamlio::Value* override_value = rule->find("override");
      override_value != nullptr && !override_value->untagged().is_null()) {
    const yamlio::Mapping* overrides = override_value->untagged().as_mapping();
    if (overrides == nullptr) {
      return ModelPolicyError{ModelPolicyError::OverrideNotMapping{yamlio::debug_notation(*override_value)}};
    }
    out.override = *overrides;
  }
  // A tag around `no-fallback` is not looked through: a tagged true is no boolean.
  if (const yamlio::Value* no_fallback = rule->find("no-fallback"); no_fallback != nullptr && !no_fallback->is_null()) {
    const bool* flag = no_fallback->as_bool();
    if (flag == nullptr) {
      return ModelPolicyError{ModelPolicyError::NoFallbackNotBool{yamlio::debug_notation(*no_fallback)}};
    }
    // An absent or null key never gets here and keeps the default, false.
    out.no_fallback = *flag;
  }
  return out;
}

tomlio::TomlResult<ModelPolicyRule> deserialize_model_policy_rule(const tomlio::Value& element) {
  KIVO_TRY(yamlio::Value rule, to_yaml(element));
  Result<ModelPolicyRule, ModelPolicyError> parsed = parse_model_policy_rule(rule);
  if (!parsed) {
    // The rule error carries no position of its own, so the report points at the whole element and
    // not at the key at fault.
    return tomlio::TomlError::custom(parsed.error().message()).at(element.position());
  }
  // The rule is read through YAML: the keys it does not look at are noted here.
  for (const tomlio::Member& member : element.members()) {
    // These names must stay the same as the keys `parse_model_policy_rule` looks up. A key added
    // only there would be read and still be noted as skipped.
    if (member.key != "match" && member.key != "override" && member.key != "no-fallback") {
      tomlio::SkippedEntries::note(member);
    }
  }
  return std::move(parsed).value();
}

// An alias rule for "fast" with no override and no fallback flag set becomes a table holding just
// `match = { alias = "fast" }`. What is left out equals the defaults of the parser, so reading it
// back gives the same rule.
tomlio::TomlResult<tomlio::Value> serialize_model_policy_rule(const ModelPolicyRule& rule) {
  tomlio::Value table = tomlio::Value::table();
  tomlio::Value match = tomlio::Value::inline_table();
  match.insert(std::string(k_policy_match_keys[static_cast<std::size_t>(rule.match_kind)]),
               tomlio::Value::string(rule.match_value));
  table.insert("match", std::move(match));
  if (!rule.override.empty()) {
    tomlio::TomlResult<tomlio::Value> overrides = from_yaml(yamlio::Value(rule.override));
    if (!overrides) {
      tomlio::TomlError error = std::move(overrides).error();
      error.within("override");
      return error;
    }
    table.insert("override", std::move(overrides).value());
  }
  if (rule.no_fallback) {
    table.insert("no-fallback", tomlio::Value::boolean(true));
  }
  return table;
}

// The reader for the `model-policies` field of an agent overlay.
tomlio::TomlStatus deserialize_model_policy_rules(const tomlio::Value& value, std::vector<ModelPolicyRule>& out) {
  return tomlio::read_list(value, out, deserialize_model_policy_rule);
}

tomlio::TomlResult<tomlio::Value> serialize_model_policy_rules(const std::vector<ModelPolicyRule>& rules) {
  std::vector<tomlio::Value> items;
  items.reserve(rules.size());
  // Counted by index because the error needs it: a failure in the third rule is placed under index
  // 2. One failing rule gives up the whole array.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    tomlio::TomlResult<tomlio::Value> rule = serialize_model_policy_rule(rules[i]);
    if (!rule) {
      tomlio::TomlError error = std::move(rule).error();
      error.within_index(i);
      return error;
    }
    items.push_back(std::move(rule).value());
  }
  return tomlio::Value::array(std::move(items));
}

}  // namespace kivo::config
