/*
 * Gathers the inputs for compiling native agent files, from settings and manifests to the models a
 * router may choose from. The agent-copy setting is resolved first because the emission plan
 * depends on it; agents, overlays, the fan-out list and the merged aliases follow. Only when the
 * plan emits something is the models cache read and `build_host_context` called, so the router is
 * the last input filled and may stay empty.
 */
#include "sync/host_context.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "harness/host.hpp"
#include "harness/program_lookup.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/names.hpp"
#include "paths/store_layout.hpp"
#include "sync/model_aliases.hpp"
#include "sync/store_agents_ahead.hpp"
#include "sync/workers.hpp"
#include "types/harness.hpp"

namespace kivo::sync {

compiler::native_agents::NativeModelRouter build_host_context(const models::AliasTable& aliases,
                                                              std::span<const models::CachedModel> catalog,
                                                              const config::RoutingPreferences& preferences,
                                                              harness::probe::ProbeRefreshMode probe_mode) {
  harness::HarnessHost host =
      harness::host::build_host(models::catalog_cache::is_offline(), probe_mode, harness::probe::find_harness_program);
  compiler::native_agents::NativeModelRouter router;
  // Read from the host before it is moved into the router below. The assignment replaces the whole
  // collection, so the descriptor names must be added after it.
  router.installed = host.installed();
  for (const types::HarnessDescriptor& descriptor : types::HARNESS_DESCRIPTORS) {
    router.installed.emplace(descriptor.name);
  }
  router.aliases = aliases;
  // Copies the models out of the span: the vector behind it in `native_stage_inputs` is a local
  // that is gone once the router is returned.
  router.catalog.assign(catalog.begin(), catalog.end());
  router.preferences = preferences;
  router.catalog_model_keys = models::catalog_model_keys(catalog);
  router.host = std::make_unique<compiler::native_agents::ProbeRouteHost>(std::move(host));
  return router;
}

NativeStageInputs native_stage_inputs(const NativeStageSource& source, harness::probe::ProbeRefreshMode probe_mode,
                                      Diagnostics& diagnostics, Diagnostics& alias_findings,
                                      StoreAgentsAhead* ahead) {
  const config::Settings& settings = source.effective.settings;
  std::optional<config::AgentCopySet> copies =
      config::resolve_agent_copy_harnesses(settings.halvoran.agent_copy, source.targets, diagnostics);
  NativeStageInputs inputs{config::native_emission_plan(settings.agent_emission, copies, source.halvoran_managed),
                           {}, {}, {}, std::nullopt};
  const std::filesystem::path store = paths::StoreLayout(source.project_root).root();
  // Reading and parsing a large store's agents is most of this stage.
  const platform::process::ForEachIndex each = on_agent_workers();
  inputs.agents = ahead != nullptr ? ahead->take(diagnostics, each)
                                   : compiler::native_agents::load_store_agents(store, diagnostics, &each);
  inputs.overlays = config::entries_laid_over(source.config.agents, source.local_config.agents);
  if (settings.halvoran.fanout) {
    inputs.fanout = settings.halvoran.fanout->agents;
  }
  // Merged before the check for emission being off, so that `alias_findings` is filled even when
  // no router is built to use the aliases.
  models::AliasTable aliases =
      merge_model_aliases(source.graph, source.effective, source.config, source.local_config, alias_findings);
  if (std::holds_alternative<config::NativeEmissionPlan::Off>(inputs.emission.value)) {
    return inputs;
  }
  Result<models::catalog_cache::Snapshot> snapshot = models::catalog_cache::read_cache(store);
  // A failed read adds no diagnostic; routing goes on with the aliases and an empty catalog.
  std::vector<models::CachedModel> catalog = snapshot ? std::move(snapshot->models) : std::vector<models::CachedModel>{};
  inputs.router.emplace(build_host_context(aliases, catalog, config::routing_preferences(settings), probe_mode));
  return inputs;
}

}  // namespace kivo::sync
