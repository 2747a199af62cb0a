#pragma once

// The model policy rule that matches a launch candidate, and the overrides
// read from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "build/policy/launch_source.hpp"
#include "build/policy/model_selection.hpp"
#include "config/model_policy.hpp"
#include "config/overlay.hpp"

namespace kivo::build::policy {

// Which `model-policies` list a rule came from.
enum class PolicyRuleOrigin : std::uint8_t { Overlay = 0, Profile = 1, Settings = 2 };

// "overlay", "profile", "settings".
std::string_view policy_rule_origin_label(PolicyRuleOrigin origin);

// The source slot a rule's overrides fill: overlay-model-policy,
// profile-model-policy or settings-model-policy.
LaunchSource policy_rule_slot(PolicyRuleOrigin origin);

// Where a rule was found: its list and its 0-based position in it.
struct PolicyRulePlace {
  PolicyRuleOrigin origin = PolicyRuleOrigin::Overlay;
  std::size_t position = 0;

  bool operator==(const PolicyRulePlace&) const = default;
};

struct MatchedPolicyRule {
  config::ModelPolicyRule rule;
  PolicyRulePlace place;
};

// The first rule of the overlay's, the profile's, then `settings_rules`
// that matches `candidate`: `model` by the model id, `alias` by the token of
// a candidate that came through an alias, `model-glob` by a glob over the
// model id, all byte for byte. A candidate without a model id matches none.
std::optional<MatchedPolicyRule> match_policy_rule(const LaunchModel& candidate, const config::AgentOverlay* overlay,
                                                   const compiler::agents::AgentProfile& profile,
                                                   std::span<const config::ModelPolicyRule> settings_rules);

// The override under `key`, with tags looked through; null when absent.
const yamlio::Value* policy_override_value(const MatchedPolicyRule& rule, std::string_view key);

struct OverrideText {
  std::string text;  // trimmed, never empty
  LaunchSource source = LaunchSource::Unset;
};

// The override under `key` when it is a text that is not blank, trimmed,
// with the rule's slot; numbers, flags, lists and mappings do not count.
std::optional<OverrideText> policy_override_text(const MatchedPolicyRule& rule, std::string_view key);

}  // namespace kivo::build::policy
