/*
 * Finds the model policy rule that applies to a candidate and reads override values out of it. One
 * list is searched to its end before the next begins, and the match carries a copy of the rule
 * together with its list and position. That list later decides the source slot an override text is
 * credited to.
 */
#include "build/policy/policy_rule.hpp"

#include "models/catalog_choice.hpp"
#include "text/unicode.hpp"

namespace kivo::build::policy {
namespace {

bool policy_rule_matches(const config::ModelPolicyRule& rule, const LaunchModel& candidate) {
  switch (rule.match_kind) {
    case config::PolicyMatchKind::Model:
      return rule.match_value == candidate.model_id;
    case config::PolicyMatchKind::Alias:
      // For a candidate with an alias the token is the name that was looked up, so the alias name
      // is compared, not the id behind it. A literal candidate with the same text does not match.
      return candidate.alias != nullptr && rule.match_value == candidate.token;
    case config::PolicyMatchKind::ModelGlob:
      return models::glob_match(rule.match_value, candidate.model_id);
  }
  return false;
}

std::optional<MatchedPolicyRule> first_matching_rule(std::span<const config::ModelPolicyRule> rules, PolicyRuleOrigin origin,
                                             const LaunchModel& candidate) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (policy_rule_matches(rules[i], candidate)) {
      // The rule is copied, so the match stays valid after the searched list is gone.
      return MatchedPolicyRule{rules[i], PolicyRulePlace{origin, i}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view policy_rule_origin_label(PolicyRuleOrigin origin) {
  switch (origin) {
    case PolicyRuleOrigin::Overlay:
      return "overlay";
    case PolicyRuleOrigin::Profile:
      return "profile";
    case PolicyRuleOrigin::Settings:
      // `Settings` shares the final return with any number outside the enum.
      break;
  }
  return "settings";
}

LaunchSource policy_rule_slot(PolicyRuleOrigin origin) {
  switch (origin) {
    case PolicyRuleOrigin::Overlay:
      return LaunchSource::OverlayModelPolicy;
    case PolicyRuleOrigin::Profile:
      return LaunchSource::ProfileModelPolicy;
    case PolicyRuleOrigin::Settings:
      break;
  }
  return LaunchSource::SettingsModelPolicy;
}

std::optional<MatchedPolicyRule> match_policy_rule(const LaunchModel& candidate, const config::AgentOverlay* overlay,
                                                   const compiler::agents::AgentProfile& profile,
                                                   std::span<const config::ModelPolicyRule> settings_rules) {
  // Without this check a `model` rule with an empty value would match a launch that has no model.
  if (candidate.model_id.empty()) {
    return std::nullopt;
  }
  // The list counts before the position: the overlay's rule 5 beats the settings' rule 0.
  if (overlay != nullptr) {
    if (auto matched = first_matching_rule(overlay->model_policies, PolicyRuleOrigin::Overlay, candidate)) {
      return matched;
    }
  }
  if (auto matched = first_matching_rule(profile.model_policies, PolicyRuleOrigin::Profile, candidate)) {
    return matched;
  }
  return first_matching_rule(settings_rules, PolicyRuleOrigin::Settings, candidate);
}

// The result points into the rule's own override mapping, so `rule` must outlive it.
const yamlio::Value* policy_override_value(const MatchedPolicyRule& rule, std::string_view key) {
  const yamlio::Value* value = rule.rule.override.find(key);
  return value == nullptr ? nullptr : &value->untagged();
}

std::optional<OverrideText> policy_override_text(const MatchedPolicyRule& rule, std::string_view key) {
  const yamlio::Value* value = policy_override_value(rule, key);
  const std::string* written = value == nullptr ? nullptr : value->as_string();
  // One check covers both an absent key and a value that is not text.
  if (written == nullptr) {
    return std::nullopt;
  }
  std::string_view trimmed = text::trim_white_space(*written);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return OverrideText{std::string(trimmed), policy_rule_slot(rule.place.origin)};
}

}  // namespace kivo::build::policy
