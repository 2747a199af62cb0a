/*
 * Settles how the harness is to run the agent: each field is taken from the first source that has
 * a value, and the source's label is recorded in the provenance. Text fields and numbers have
 * separate choosers with the same ranking, except that a text field can also be set by the launch
 * request, which then wins. A matched rule has one origin, and that origin decides where in the
 * ranking its overrides count. `apply_cursor_effort` works on the resulting policy and provenance,
 * so it has to run after `choose_execution_fields`.
 */
#include "build/policy/execution.hpp"

#include <limits>

#include "text/unicode.hpp"
#include "types/harness.hpp"
#include "types/policy_mode.hpp"

namespace kivo::build::policy {
namespace {

using EffortKind = runnable::CursorEffortOutcome::Kind;

// The rule's override under `key` as an integer from `low` to `high`,
// when the rule fills `slot`.
std::optional<std::uint64_t> rule_override_integer(const MatchedPolicyRule* rule, LaunchSource slot, std::string_view key,
                                          std::uint64_t low, std::uint64_t high) {
  // A rule answers for the slot of its own origin and is silent for the others, so the choosers
  // can ask for each slot in turn without counting it twice.
  if (rule == nullptr || policy_rule_slot(rule->place.origin) != slot) {
    return std::nullopt;
  }
  const yamlio::Value* value = policy_override_value(*rule, key);
  const yamlio::Integer* integer = value == nullptr ? nullptr : value->as_integer();
  // A missing key, a value that is not an integer and a negative one are treated alike: the rule
  // has nothing to offer and no error is raised.
  if (integer == nullptr || integer->is_negative()) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> number = integer->as_u64();
  // Both bounds are inclusive. With the range 1 to 100, an override of 101 counts as absent and
  // the choice moves on to the next source. This also makes the callers' narrowing casts lossless.
  if (!number || *number < low || *number > high) {
    return std::nullopt;
  }
  return number;
}

// A chosen number and where it came from. The value has the type of the entry's own `value`, and
// `Unset` goes with no value.
template <class Entry>
struct LaunchNumberChoice {
  std::optional<decltype(Entry::value)> value;
  LaunchSource source = LaunchSource::Unset;
};

// The overlay's value, the three rule slots around the profile's, then the
// alias's: the first that counts.
template <class Entry, class RuleEntry>
LaunchNumberChoice<Entry> choose_launch_number(std::optional<decltype(Entry::value)> overlay, const MatchedPolicyRule* rule,
                                  RuleEntry rule_entry, std::optional<decltype(Entry::value)> profile,
                                  std::optional<decltype(Entry::value)> alias) {
  if (overlay) {
    return {overlay, LaunchSource::Overlay};
  }
  // An overlay rule outranks the profile, whereas the profile's and settings' rules are asked
  // after it. If the profile says 50, an overlay rule of 70 gives 70, but a settings rule of 70
  // leaves 50.
  if (auto entry = rule_entry(rule, LaunchSource::OverlayModelPolicy)) {
    return {entry->value, LaunchSource::OverlayModelPolicy};
  }
  if (profile) {
    return {profile, LaunchSource::Profile};
  }
  for (LaunchSource slot : {LaunchSource::ProfileModelPolicy, LaunchSource::SettingsModelPolicy}) {
    if (auto entry = rule_entry(rule, slot)) {
      return {entry->value, slot};
    }
  }
  if (alias) {
    return {alias, LaunchSource::Alias};
  }
  // No source had a usable value, so the result is empty and its source is `Unset`.
  return {};
}

// A value that does not fit is treated as not set, so a lower source may still supply one. The
// bounds must be tested before the cast: 4294967296 would otherwise become 0. Zero itself is
// accepted.
std::optional<std::uint32_t> overlay_autocompact(const config::AgentOverlay* overlay) {
  if (overlay == nullptr || !overlay->autocompact || *overlay->autocompact < 0 ||
      *overlay->autocompact > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*overlay->autocompact);
}

// Unlike the plain number above, zero is refused here. Without the upper bound the cast to eight
// bits would turn 300 into 44.
std::optional<std::uint8_t> overlay_autocompact_pct(const config::AgentOverlay* overlay) {
  if (overlay == nullptr || !overlay->autocompact_pct || *overlay->autocompact_pct < 1 ||
      *overlay->autocompact_pct > 100) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*overlay->autocompact_pct);
}

// `name` is the function that spells the mode, so one template serves effort, approval and
// sandbox.
template <class Mode>
std::optional<std::string> profile_mode_text(const std::optional<Mode>& mode, std::string_view (*name)(Mode)) {
  return mode ? std::optional<std::string>(std::string(name(*mode))) : std::nullopt;
}

// The member pointer picks the field. A null overlay behaves like one in which the field is not
// set.
std::optional<std::string> overlay_field_text(const config::AgentOverlay* overlay,
                                        std::optional<std::string> config::AgentOverlay::*field) {
  return overlay != nullptr ? overlay->*field : std::nullopt;
}

std::string cursor_effort_message(const runnable::CursorEffortOutcome& outcome, const std::string& subject,
                                  const std::string& effort, std::string_view model_id) {
  std::string lead = subject + " selected effort " + effort + "; ";
  const std::string rerun = "; rerun without --no-refresh-models or with --refresh-models.";
  // Advice to refresh the models is given when the list was unavailable or empty; in the other
  // cases the message does not suggest it.
  switch (outcome.kind) {
    case EffortKind::ListingUnavailable:
      return lead + "Cursor model list was unavailable" + rerun;
    case EffortKind::ListingEmpty:
      return lead + "Cursor model list returned no model slugs" + rerun;
    case EffortKind::NoMatchingModel:
      return lead + "Cursor model catalog has no matching model slug for `" + std::string(model_id) + "`.";
    case EffortKind::NoEffortSlug:
      return lead + "Cursor model " + std::string(model_id) + " has no " + effort +
             " variant; try --effort medium/none.";
    // These kinds leave the switch and share the text below. `apply_cursor_effort` returns early
    // for the last two, so from there a failed probe is what arrives here.
    case EffortKind::ProbeFailed:
    case EffortKind::NotRequested:
    case EffortKind::Applied:
      break;
  }
  std::string detail;
  if (outcome.probe_error) {
    std::string_view trimmed = text::trim_white_space(*outcome.probe_error);
    // A blank probe error adds no detail, which avoids an empty pair of brackets in the message.
    if (!trimmed.empty()) {
      detail = " (" + std::string(trimmed) + ")";
    }
  }
  return lead + "Cursor model list probe failed" + detail + ".";
}

}  // namespace

// Presence decides, not content: a request value that is set but empty still wins over every
// source after it. When a rule supplies the value, its place is returned too, so the caller can
// tell which rule it was.
FieldChoice collect_field_values(std::string_view field, const MatchedPolicyRule* rule,
                                 const std::optional<std::string>& request_value,
                                 const std::optional<std::string>& overlay_value,
                                 const std::optional<std::string>& profile_value,
                                 const std::optional<std::string>& alias_value) {
  std::optional<OverrideText> rule_value = rule != nullptr ? policy_override_text(*rule, field) : std::nullopt;
  // Gives the rule's text when its source is the slot asked for. The text is read once above, and
  // at most one of the three slots can match it.
  auto from_rule = [&](LaunchSource slot) -> std::optional<FieldChoice> {
    if (!rule_value || rule_value->source != slot) {
      return std::nullopt;
    }
    return FieldChoice{rule_value->text, slot, rule->place};
  };
  if (request_value) {
    return FieldChoice{request_value, LaunchSource::Cli, std::nullopt};
  }
  if (overlay_value) {
    return FieldChoice{overlay_value, LaunchSource::Overlay, std::nullopt};
  }
  if (auto choice = from_rule(LaunchSource::OverlayModelPolicy)) {
    return *choice;
  }
  if (profile_value) {
    return FieldChoice{profile_value, LaunchSource::Profile, std::nullopt};
  }
  // These rules fill in what the profile leaves open. With effort "high" in the profile and "low"
  // in a settings rule the result is "high"; without the profile's value it is "low".
  for (LaunchSource slot : {LaunchSource::ProfileModelPolicy, LaunchSource::SettingsModelPolicy}) {
    if (auto choice = from_rule(slot)) {
      return *choice;
    }
  }
  if (alias_value) {
    return FieldChoice{alias_value, LaunchSource::Alias, std::nullopt};
  }
  return FieldChoice{};
}

// Zero is a valid override here, and the upper bound is the largest value the field's type can
// hold.
std::optional<AutocompactEntry> autocompact_source_entry(const MatchedPolicyRule* rule, LaunchSource slot) {
  std::optional<std::uint64_t> value =
      rule_override_integer(rule, slot, "autocompact", 0, std::numeric_limits<std::uint32_t>::max());
  if (!value) {
    return std::nullopt;
  }
  return AutocompactEntry{static_cast<std::uint32_t>(*value), rule->place};
}

// Zero is out of range here, so an override of 0 is passed over as if it were not written.
std::optional<AutocompactPctEntry> autocompact_pct_source_entry(const MatchedPolicyRule* rule, LaunchSource slot) {
  std::optional<std::uint64_t> value = rule_override_integer(rule, slot, "autocompact_pct", 1, 100);
  if (!value) {
    return std::nullopt;
  }
  return AutocompactPctEntry{static_cast<std::uint8_t>(*value), rule->place};
}

// Takes the place of the agent's name in messages about a launch that has no agent.
std::string_view requested_model_label() { return "requested model"; }

// Rule, overlay and alias may each be null and then offer nothing. The profile comes from the
// request and is always there, though its fields may be unset.
ExecutionChoice choose_execution_fields(const LaunchPolicyRequest& request, const config::AgentOverlay* overlay,
                                        const MatchedPolicyRule* rule, const models::ModelAlias* alias,
                                        std::string_view harness) {
  const compiler::agents::AgentProfile& profile = request.profile;
  ExecutionChoice out;
  ExecutionPolicy& policy = out.policy;
  Provenance& provenance = out.provenance;

  FieldChoice effort = collect_field_values("effort", rule, request.effort,
                                            overlay_field_text(overlay, &config::AgentOverlay::effort),
                                            profile_mode_text(profile.effort, types::effort_name),
                                            alias != nullptr ? alias->default_effort : std::nullopt);
  // An alias can give a default effort but is not consulted for approval or sandbox, hence the
  // empty last argument here and below.
  FieldChoice approval = collect_field_values("approval", rule, request.approval,
                                              overlay_field_text(overlay, &config::AgentOverlay::approval),
                                              profile_mode_text(profile.approval, types::approval_mode_name), std::nullopt);
  FieldChoice sandbox = collect_field_values("sandbox", rule, request.sandbox,
                                             overlay_field_text(overlay, &config::AgentOverlay::sandbox),
                                             profile_mode_text(profile.sandbox, types::sandbox_mode_name), std::nullopt);
  policy.effort = std::move(effort.value);
  policy.approval = std::move(approval.value);
  policy.sandbox = std::move(sandbox.value);
  // Only the values were moved out of the choices, so their sources can still be read. The labels
  // are recorded even when nothing was chosen.
  provenance["effort_source"] = std::string(launch_source_label(effort.source));
  provenance["approval_source"] = std::string(launch_source_label(approval.source));
  provenance["sandbox_source"] = std::string(launch_source_label(sandbox.source));

  // The numbers have no launch request value, so the overlay is the highest source for them.
  LaunchNumberChoice<AutocompactEntry> autocompact = choose_launch_number<AutocompactEntry>(
      overlay_autocompact(overlay), rule, autocompact_source_entry, profile.autocompact,
      alias != nullptr ? alias->autocompact : std::nullopt);
  LaunchNumberChoice<AutocompactPctEntry> autocompact_pct = choose_launch_number<AutocompactPctEntry>(
      overlay_autocompact_pct(overlay), rule, autocompact_pct_source_entry, profile.autocompact_pct,
      alias != nullptr ? alias->autocompact_pct : std::nullopt);
  policy.autocompact = autocompact.value;
  policy.autocompact_pct = autocompact_pct.value;
  provenance["autocompact_source"] = std::string(launch_source_label(autocompact.source));
  provenance["autocompact_pct_source"] = std::string(launch_source_label(autocompact_pct.source));

  if (std::optional<types::Harness> parsed = types::parse_harness(harness)) {
    // The block is looked up by the descriptor's name, not by the text passed in. When the harness
    // does not parse or has no block, both the native configuration and its provenance key stay
    // unset.
    auto block = profile.harness_overrides.find(std::string(types::descriptor(*parsed).name));
    if (block != profile.harness_overrides.end()) {
      policy.native_config = block->second;
      provenance["native_config_source"] = "profile";
    }
  }
  if (rule != nullptr) {
    // The origin's label and the rule's position joined by a colon, so a rule at position 2 ends
    // in ":2".
    provenance["matched_policy_rule"] =
        std::string(policy_rule_origin_label(rule->place.origin)) + ":" + std::to_string(rule->place.position);
  }
  return out;
}

Result<void> apply_cursor_effort(ExecutionPolicy& policy, Provenance& provenance,
                                 const runnable::CursorEffortOutcome& outcome, std::string_view harness,
                                 const std::optional<std::string>& agent, std::string_view model_id,
                                 const routing::RouteTrace& trace) {
  if (outcome.kind == EffortKind::Applied) {
    provenance["effort_applied_to_harness_model"] = "true";
    // The effort is now part of the harness model, so the separate field is cleared and will be
    // written as null. The provenance still says where the effort came from.
    policy.effort.reset();
    return {};
  }
  std::string_view effort = policy.effort ? text::trim_white_space(*policy.effort) : std::string_view();
  // There is nothing to report when the effort is unset or blank, when the harness is another one,
  // or when no effort was asked of Cursor. The policy is then left as it was.
  if (effort.empty() || types::parse_harness(harness) != types::Harness::Cursor ||
      outcome.kind == EffortKind::NotRequested) {
    return {};
  }
  std::string subject = agent ? "agent " + *agent : std::string(requested_model_label());
  // An effort that could not be applied fails the launch with the reason, rather than letting it
  // run without the effort that was selected.
  return routing::routing_error(cursor_effort_message(outcome, subject, std::string(effort), model_id),
                                "invalid_execution_policy", trace);
}

}  // namespace kivo::build::policy
