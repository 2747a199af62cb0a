#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler/native_agents/router.hpp"
#include "compiler/native_agents/store_agents.hpp"
#include "config/effective_config.hpp"
#include "config/halvoran.hpp"
#include "config/local_manifest.hpp"
#include "config/overlay.hpp"
#include "config/project_manifest.hpp"
#include "config/targets.hpp"
#include "diagnostic/diagnostic.hpp"
#include "harness/probe_cache.hpp"
#include "models/alias.hpp"
#include "models/cached_model.hpp"
#include "resolve/records.hpp"

namespace kivo::sync {

class StoreAgentsAhead;

// The routing context native agent files are compiled in, built once per
// command: the harness host (offline under `KIVO_OFFLINE`, programs looked
// up on PATH, nothing probed yet), every harness counted as installed so a
// missing program alone takes no model away (the files are for whoever
// runs the project), the catalog keys of `catalog`, and an empty memo.
// `probe_mode` is how stale probe caches may be refreshed: a sync passes the
// mode of its refresh flags, so that `--no-refresh-models` starts no worker.
// Never fails.
compiler::native_agents::NativeModelRouter build_host_context(
    const models::AliasTable& aliases, std::span<const models::CachedModel> catalog,
    const config::RoutingPreferences& preferences,
    harness::probe::ProbeRefreshMode probe_mode = harness::probe::ProbeRefreshMode::Auto);

// What native agent compilation reads, built alike for a sync and for
// `link`.
struct NativeStageInputs {
  config::NativeEmissionPlan emission;
  std::vector<compiler::native_agents::StoreAgent> agents;
  config::AgentOverlays overlays;
  std::vector<std::string> fanout;
  // None when emission is off: nothing is routed then.
  std::optional<compiler::native_agents::NativeModelRouter> router;
};

// The project state those inputs come from; every record outlives the call.
struct NativeStageSource {
  const std::filesystem::path& project_root;
  bool halvoran_managed = false;
  std::span<const std::string> targets;
  const config::Config& config;
  const config::LocalConfig& local_config;
  const config::EffectiveConfig& effective;
  const resolve::ResolvedGraph& graph;
};

// The emission decided from the settings and `source.targets`, the agents
// of the store `.kivo`, the agent overlays, the fan-out list, and unless
// emission is off a router over the aliases and the models cache as it
// stands (never refreshed here; unreadable, no catalog models) probing in
// `probe_mode`. The settings' and the store's findings go to `diagnostics`,
// those of merging the aliases to `alias_findings`. The store's agents are
// taken from `ahead` when given.
NativeStageInputs native_stage_inputs(const NativeStageSource& source, harness::probe::ProbeRefreshMode probe_mode,
                                      Diagnostics& diagnostics, Diagnostics& alias_findings,
                                      StoreAgentsAhead* ahead = nullptr);

}  // namespace kivo::sync
