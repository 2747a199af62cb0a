#pragma once

// Which harness runs one model candidate of a launch: a harness named on
// the command line alone, a harness named anywhere else as the router's
// preferred candidate, or the router's free choice.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "build/policy/launch_request.hpp"
#include "build/policy/launch_source.hpp"
#include "build/policy/policy_rule.hpp"
#include "config/overlay.hpp"
#include "error/result.hpp"
#include "models/alias.hpp"
#include "routing/route_records.hpp"

namespace kivo::harness {
class ProbeView;
struct NativeAuthMemo;
}  // namespace kivo::harness

namespace kivo::build::policy {

// A harness was selected.
struct RoutedHarness {
  routing::RouteAttempt attempt;
  std::string harness;
  LaunchSource source = LaunchSource::Provider;
  // Set when the selected harness is the one the matched rule named.
  std::optional<PolicyRulePlace> rule;
  std::vector<std::string> candidates_tried;
  // The default-harness warning, then the attempt's diagnostics.
  std::vector<std::string> warnings;
};

// No harness can run the candidate; the attempt's diagnostics say why.
struct BlockedHarness {
  routing::RouteAttempt attempt;
};

struct HarnessRouteOutcome {
  using Routed = RoutedHarness;
  using Blocked = BlockedHarness;

  std::variant<Routed, Blocked> value;
};

// The explicit harness is the first of: `--harness` (cli), the overlay's
// `harness` when not blank (overlay), the overlay rule's `harness`
// override, the profile's `harness` (profile), the profile rule's, the
// settings rule's, the alias's `harness` (alias). A text that names no
// harness fails with `ConfigError::Invalid` "invalid {source} harness
// `{text}`". `route_request` is the launch policy's request for this
// candidate; its default harness is validated here first (the warning
// leads the outcome's warnings). `host` and `memo` are passed through to
// the assessments.
Result<HarnessRouteOutcome> assess_cli_harness_route(const LaunchPolicyRequest& request,
                                                     const models::ModelAlias* alias,
                                                     const config::AgentOverlay* overlay,
                                                     const MatchedPolicyRule* rule,
                                                     routing::RouteRequest route_request,
                                                     const harness::ProbeView& host, harness::NativeAuthMemo& memo);

}  // namespace kivo::build::policy
