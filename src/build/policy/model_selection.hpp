#pragma once

// Which model a launch asks for, what it stands for, and which models it
// may fall back to.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "build/policy/launch_request.hpp"
#include "build/policy/launch_source.hpp"
#include "config/overlay.hpp"
#include "error/result.hpp"
#include "models/cached_model.hpp"
#include "routing/route_trace.hpp"

namespace kivo::build::policy {

// One model candidate of a launch.
struct LaunchModel {
  // As requested: an alias name, a model id or "provider/model".
  std::string token;
  // What the token stands for; empty when nothing was requested.
  std::string model_id;
  // Raised while resolving the token, in order.
  std::vector<std::string> warnings;
  std::optional<std::string> provider;
  // A provider the launch must stay with.
  std::optional<std::string> provider_constraint;
  // The alias entry the token named, inside the alias table it was looked
  // up in; null when it named none.
  const models::ModelAlias* alias = nullptr;
  LaunchSource source = LaunchSource::Unset;
};

// The requested model: with `--literal-model`, `--model` taken as an id
// (without `--model`, `ConfigError::Invalid` "literal model selection
// requires a model override"); otherwise the first value set of `--model`,
// the overlay's `model`, the profile's `model` and `default_model`, each
// counted even when empty, resolved through the request's alias table.
// Nothing set: the empty token with source `Unset`.
Result<LaunchModel> resolve_launch_model(const LaunchPolicyRequest& request,
                                         const std::optional<std::string>& default_model,
                                         const config::AgentOverlay* overlay, std::span<const models::CachedModel> rows);

// `token` looked up whole (case-sensitive) in `aliases` and resolved against
// `rows`; an alias that does not resolve keeps the token's model part, with
// a warning. Never fails.
LaunchModel resolve_model_alias(std::string token, LaunchSource source, const models::AliasTable& aliases,
                                std::span<const models::CachedModel> rows);

// `token` as a model id, without looking for an alias.
LaunchModel literal_model(std::string token, LaunchSource source);

// The candidates of one launch, produced one at a time: the primary, then
// one per usable `model-policies` rule of the agent's front matter (none
// when `--model` was given). A fallback's alias is resolved, and its
// warnings made, only when it is asked for. Borrows the request and the
// rows.
class ModelCandidates {
 public:
  ModelCandidates(LaunchModel primary, const LaunchPolicyRequest& request, std::span<const models::CachedModel> rows);

  // The next candidate; none once all were given.
  std::optional<LaunchModel> next();

 private:
  std::optional<LaunchModel> m_primary;
  const LaunchPolicyRequest& m_request;
  std::span<const models::CachedModel> m_rows;
  bool m_primary_is_alias = false;
  std::string m_primary_token;  // trimmed
  std::size_t m_next_rule = 0;
  std::set<std::pair<config::PolicyMatchKind, std::string>> m_taken;
};

ModelCandidates model_candidates(LaunchModel primary, const LaunchPolicyRequest& request,
                                 std::span<const models::CachedModel> rows);

// Appends the attempt of a candidate that failed before routing could
// report on it: only the three model texts, evidence "none".
void push_route_attempt(routing::RouteTrace& trace, std::string model_token, std::string canonical_model,
                        std::string model_source);

}  // namespace kivo::build::policy
