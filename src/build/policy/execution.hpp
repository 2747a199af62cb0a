#pragma once

// How the chosen harness is to run the agent: each execution field from
// its sources in precedence order, the provenance of the winners, and the
// check that an effort can be honoured on Cursor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "build/launch_bundle.hpp"
#include "build/policy/launch_request.hpp"
#include "build/policy/launch_source.hpp"
#include "build/policy/policy_rule.hpp"
#include "build/policy/runnable.hpp"
#include "config/overlay.hpp"
#include "error/result.hpp"
#include "models/alias.hpp"
#include "routing/route_trace.hpp"

namespace kivo::build::policy {

struct FieldChoice {
  std::optional<std::string> value;
  LaunchSource source = LaunchSource::Unset;
  // Where the rule was, when the value came from it.
  std::optional<PolicyRulePlace> rule;

  bool operator==(const FieldChoice&) const = default;
};

// A text field (`effort`, `approval` or `sandbox`, which is also the
// override key): the first present of the request's value, the overlay's,
// the overlay rule's, the profile's, the profile rule's, the settings
// rule's and (effort only; pass none otherwise) the alias's. Values count
// when set, even empty; rule values only when not blank, trimmed.
FieldChoice collect_field_values(std::string_view field, const MatchedPolicyRule* rule,
                                 const std::optional<std::string>& request_value,
                                 const std::optional<std::string>& overlay_value,
                                 const std::optional<std::string>& profile_value,
                                 const std::optional<std::string>& alias_value);

struct AutocompactEntry {
  std::uint32_t value = 0;
  PolicyRulePlace rule;
};

struct AutocompactPctEntry {
  std::uint8_t value = 0;
  PolicyRulePlace rule;
};

// The rule's `autocompact` (an integer of 0 to 4294967295) or
// `autocompact_pct` (1 to 100) override, when the rule fills `slot`;
// nothing for another slot, another type or a value out of range.
std::optional<AutocompactEntry> autocompact_source_entry(const MatchedPolicyRule* rule, LaunchSource slot);
std::optional<AutocompactPctEntry> autocompact_pct_source_entry(const MatchedPolicyRule* rule, LaunchSource slot);

// The subject of the Cursor messages of a launch without an agent.
std::string_view requested_model_label();

struct ExecutionChoice {
  // `timeout` and `codex_rules` are never set.
  ExecutionPolicy policy;
  // The "*_source" entries, `native_config_source` and
  // `matched_policy_rule`.
  Provenance provenance;
};

// The execution fields of the launched candidate: `alias` is its alias
// entry and `rule` its matched rule (either may be null); `harness` is the
// chosen harness's name, whose block of the profile's `harness-overrides`
// becomes `native_config`.
ExecutionChoice choose_execution_fields(const LaunchPolicyRequest& request, const config::AgentOverlay* overlay,
                                        const MatchedPolicyRule* rule, const models::ModelAlias* alias,
                                        std::string_view harness);

// After the runnable route: an effort folded into the Cursor model leaves
// `effort` unset and records `effort_applied_to_harness_model`; an effort on
// Cursor that could not be folded fails with `AppError::Routing`
// `invalid_execution_policy` carrying `trace`. `model_id` is the launched
// candidate's.
Result<void> apply_cursor_effort(ExecutionPolicy& policy, Provenance& provenance,
                                 const runnable::CursorEffortOutcome& outcome, std::string_view harness,
                                 const std::optional<std::string>& agent, std::string_view model_id,
                                 const routing::RouteTrace& trace);

}  // namespace kivo::build::policy
