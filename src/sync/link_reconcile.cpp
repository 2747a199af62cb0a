#include "sync/link_reconcile.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "compiler/native_agents/store_agents.hpp"
#include "config/halvoran.hpp"
#include "config/targets.hpp"
#include "lock/record_outputs.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "sync/host_context.hpp"
#include "sync/model_aliases.hpp"
#include "types/harness.hpp"

namespace kivo::sync {
namespace {

using compiler::native_agents::NativeAgentSelection;
using types::TargetHarness;

std::vector<TargetHarness> harnesses_of(std::span<const std::string> targets) {
  std::vector<TargetHarness> out;
  for (const std::string& target : targets) {
    if (std::optional<TargetHarness> harness = types::harness_from_target_dir(target)) {
      out.push_back(*harness);
    }
  }
  return out;
}

}  // namespace

compiler::native_agents::NativeProjectionReport reconcile_linked_target(const NativeReconcileInput& input,
                                                                        compiler::LoweringReport& report) {
  const std::vector<TargetHarness> configured = harnesses_of(input.targets);
  if (configured.empty()) {
    return {};
  }
  std::vector<TargetHarness> linked;
  for (const types::TargetSyncOutcome& outcome : input.synced) {
    if (std::optional<TargetHarness> harness = types::harness_from_target_dir(outcome.target)) {
      linked.push_back(*harness);
    }
  }
  if (linked.empty()) {
    return {};
  }

  const config::Settings& settings = input.effective.settings;
  std::optional<config::AgentCopySet> copies =
      config::resolve_agent_copy_harnesses(settings.halvoran.agent_copy, input.targets, report.diagnostics);
  const NativeAgentSelection emission =
      config::native_emission_plan(settings.agent_emission, copies, input.project_context.halvoran_managed);
  const bool off = std::holds_alternative<NativeAgentSelection::Off>(emission.value);

  const std::filesystem::path store = input.project_context.project_root / ".kivo";
  std::vector<compiler::native_agents::StoreAgent> agents =
      compiler::native_agents::load_store_agents(store, report.diagnostics);
  // Without a readable models cache routing sees no catalog models.
  Result<models::catalog_cache::Snapshot> snapshot = models::catalog_cache::read_cache(store);
  std::vector<models::CachedModel> catalog =
      snapshot ? std::move(snapshot->models) : std::vector<models::CachedModel>{};
  models::AliasTable aliases =
      merge_model_aliases(input.graph, input.effective, input.config, input.local_config, report.diagnostics);
  config::RoutingPreferences preferences = config::routing_preferences(settings);

  std::optional<compiler::native_agents::NativeModelRouter> router;
  if (!off) {
    router.emplace(build_host_context(aliases, catalog, preferences, harness::probe::ProbeRefreshMode::Auto));
  }
  const config::AgentOverlays overlays = config::entries_laid_over(input.config.agents, input.local_config.agents);
  const std::vector<std::string> fanout =
      settings.halvoran.fanout ? settings.halvoran.fanout->agents : std::vector<std::string>{};

  compiler::native_agents::NativeReconcileScope scope{
      emission, input.project_context.project_root, {}, input.lock, fanout, linked, false};
  if (off) {
    return compiler::native_agents::sync_projections(scope, agents, overlays, nullptr, nullptr, report);
  }
  const lock::LockFile with_copies = lock::with_target_outputs(input.lock, input.synced);
  compiler::native_agents::NativeCompileContext compile{
      input.project_context.project_root,    with_copies, configured, fanout, linked, input.force,
      ::kivo::target::CollisionAdvice::Link, false};
  return compiler::native_agents::sync_projections(scope, agents, overlays, &compile, &*router, report);
}

}  // namespace kivo::sync
