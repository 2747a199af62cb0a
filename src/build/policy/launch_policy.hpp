#pragma once

// The launch policy: which model and harness one launch runs with, how the
// harness is to run the agent, and why.

#include <string>
#include <vector>

#include "build/launch_bundle.hpp"
#include "build/policy/launch_request.hpp"
#include "config/overlay.hpp"
#include "config/settings.hpp"
#include "config/targets.hpp"
#include "error/result.hpp"

namespace kivo::config {
struct ProjectConfig;
}  // namespace kivo::config

namespace kivo::build::policy {

// The configuration the policy reads.
struct LaunchPolicyConfig {
  config::Settings settings;
  config::AgentOverlays agents;
  // Which key and which file supplied the targets: the route trace's scope.
  config::TargetSource target_source;
};

// The view of a loaded project; the defaults (every setting unset, no
// overlays, a 24-hour catalog lifetime) for none.
LaunchPolicyConfig launch_policy_config(const config::ProjectConfig* loaded);

struct LaunchPolicyDecision {
  LaunchRouting routing;
  // `timeout` and `codex_rules` are never set.
  ExecutionPolicy execution_policy;
  std::vector<std::string> warnings;  // in the order raised
  Provenance provenance;
};

// Walks the model candidates (the primary, then the profile's fallbacks)
// and launches the first whose route is confirmed, else the first routed
// one. Failures are `AppError::Routing` values carrying the trace as it
// stood (`invalid_config`, `explicit_harness_excluded`,
// `model_candidates_exhausted`, `invalid_execution_policy`), except the
// configuration error of `--literal-model` without `--model`. May refresh
// the models cache under the project's `.kivo` and the probe caches.
Result<LaunchPolicyDecision> resolve_launch_policy(const LaunchPolicyConfig& config,
                                                   const LaunchPolicyRequest& request);

}  // namespace kivo::build::policy
