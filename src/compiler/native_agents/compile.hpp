#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/agents/profile.hpp"
#include "compiler/native_agents/router.hpp"
#include "models/alias.hpp"
#include "models/cached_model.hpp"
#include "types/harness.hpp"

// Which model a harness runs an agent with: the agent's model request turned
// into an id the harness can run, by alias resolution, routing restricted to
// that harness, and the id form the harness expects. Nothing here fails: a
// request that cannot be met leaves the harness without a model.
namespace kivo::compiler::native_agents {

// One model token to try; `harness` set restricts it to that harness.
struct ModelCandidate {
  std::string token;
  std::optional<types::TargetHarness> harness;

  bool operator==(const ModelCandidate&) const = default;
};

struct ResolvedModelToken {
  std::string model_id;  // never blank
  // The alias's provider, else the token's, else the one the id suggests.
  std::optional<std::string> provider;
  // The alias's declared provider (trimmed, ASCII-lowered), else the token's.
  std::optional<std::string> provider_constraint;
  // Points into the alias table the token was resolved with.
  const models::ModelAlias* alias = nullptr;
  // The token itself was written "provider/model".
  bool explicit_provider = false;
};

// None when the token names an alias that does not resolve against
// `catalog`, or when it leaves a blank model id.
std::optional<ResolvedModelToken> resolve_model_token(const models::AliasTable& aliases,
                                                      std::span<const models::CachedModel> catalog,
                                                      std::string_view token);

// The profile's `model`, then (with `use_policies`) each model policy's
// match text: a glob expands to the catalog ids it matches, in catalog
// order. A policy's override "harness" restricts its candidates.
std::vector<ModelCandidate> model_candidates(const agents::AgentProfile& profile,
                                             std::span<const models::CachedModel> catalog, bool use_policies);

// The model id `harness` runs the agent with, or none. Every (token,
// harness, effort) is routed at most once per router.
std::optional<std::string> compile_native(NativeModelRouter& router, const agents::AgentProfile& profile,
                                          types::TargetHarness harness, bool use_policies);

using HarnessModels = std::vector<std::pair<types::TargetHarness, std::optional<std::string>>>;

// The harnesses the agent `name` is emitted for, each with its model:
// `Full`: every harness of `targets` (model or not), policies used;
// `Selective`: the copy harnesses whose model routes, policies used for a
// fan-out agent (`fanout_agents`, ASCII case ignored) or with the
// include-fanout flag; `Off`: nothing. `filter`, when given, keeps only its
// harnesses. `router` may be null only under `Off`.
HarnessModels compile_agent(const agents::AgentProfile& profile, std::string_view name,
                            const NativeAgentSelection& selection, std::span<const std::string> fanout_agents,
                            const std::optional<std::vector<types::TargetHarness>>& filter,
                            std::span<const types::TargetHarness> targets, NativeModelRouter* router);

// Whether `name` is one of `fanout_agents`, ASCII case ignored.
bool is_fanout_agent(std::string_view name, std::span<const std::string> fanout_agents);

}  // namespace kivo::compiler::native_agents
