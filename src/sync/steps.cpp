#include "sync/steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "compiler/config_entries/preflight.hpp"
#include "compiler/config_entries/stage.hpp"
#include "compiler/native_agents/projection.hpp"
#include "config/effective_config.hpp"
#include "config/halvoran.hpp"
#include "config/targets.hpp"
#include "discover/discover.hpp"
#include "frontmatter/skill_refs.hpp"
#include "hash/stat_index.hpp"
#include "lock/output_index.hpp"
#include "lock/rebuild.hpp"
#include "lock/working_lock.hpp"
#include "models/refresh_modes.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/process/allocator.hpp"
#include "sync/apply.hpp"
#include "sync/divergence.hpp"
#include "sync/finalize.hpp"
#include "sync/host_context.hpp"
#include "sync/plan.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/resolve_step.hpp"
#include "sync/store_agents_ahead.hpp"
#include "sync/target/plan.hpp"
#include "sync/targets.hpp"
#include "sync/workers.hpp"
#include "types/path_text.hpp"

namespace kivo::sync {
namespace {

// An install or overwrite that only puts back what the lock records: the
// same source and the same content at the same place. Such a write leaves
// the lock as it is, so `--frozen` allows it (a fresh checkout holds the
// lock but not the store).
bool restores_locked_output(const lock::LockOutputIndex& index, const PlannedItem& item) {
  std::optional<lock::OutputOwner> owner = index.owner_of(paths::StoreLayout::k_root_name, item.dest.str());
  return owner && owner->source == item.source && owner->source_checksum == item.source_checksum &&
         owner->kind == item.kind;
}

// Whether the planned actions would change the lock.
bool changes_lock(const SyncPlan& planned) {
  const lock::LockOutputIndex index = lock::build_output_index(planned.prepared.lock);
  for (const SyncAction& action : planned.actions) {
    if (std::holds_alternative<SyncAction::Skip>(action.value) ||
        std::holds_alternative<SyncAction::KeepLocal>(action.value)) {
      continue;
    }
    auto restores = [&](const auto* write) { return write != nullptr && restores_locked_output(index, write->item); };
    if (!restores(std::get_if<SyncAction::Install>(&action.value)) &&
        !restores(std::get_if<SyncAction::Overwrite>(&action.value))) {
      return true;
    }
  }
  return false;
}

// A rename that planning does not carry out (a pair it never reads, a new
// name it skips) would be reported as done while the item stays, or goes;
// it is refused before anything is written.
Result<void> check_rename_moves(const SyncPlan& planned, const SyncRequest& request) {
  const auto* rename = request.mutation ? request.mutation->get_if<ConfigMutation::RenameItem>() : nullptr;
  if (rename == nullptr) {
    return {};
  }
  Result<types::DestPath, std::string> to = target::rename_destination(rename->kind, rename->to);
  auto planned_at = [&](std::string_view dest) {
    return std::any_of(planned.items.begin(), planned.items.end(), [&](const auto& entry) {
      return entry.second.source == rename->name && types::slash_paths_equal(entry.first, dest);
    });
  };
  if (to && planned_at(to->str())) {
    return {};
  }
  if (planned_at(rename->from)) {
    return AppError::Source{"rename", fmt::format("`{}` would not move: no pair of the `rename` table of `{}` "
                                                  "applies to it",
                                                  rename->from, rename->name)};
  }
  return AppError::Source{"rename", fmt::format("`{}` would not move to `{}`: the sync would place no item of `{}` "
                                                "there",
                                                rename->from, rename->to, rename->name)};
}

compiler::config_entries::SyncStateView state_view(const PreparedSync& prepared) {
  return compiler::config_entries::SyncStateView{prepared.effective, prepared.graph, prepared.lock};
}

}  // namespace

SyncSteps::SyncSteps()
    : recover(recovery::recover), resolve_and_stage(sync::resolve_and_stage), run_stages(sync::run_stages) {}

Result<SyncReport> run_stages(const config::ProjectContext& context, PreparedSync&& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector) {
  Diagnostics& diagnostics = collector.diagnostics();
  const SyncOptions& options = request.options;
  std::vector<LocalItem> local_items = std::move(prepared.local_items);
  KIVO_TRY(SyncPlan planned, plan(context, std::move(prepared), std::move(local_items), request, diagnostics));
  // Resolving and planning were the last to read the packages' agents and
  // trees: what they kept of them is saved by a real run (a cache: a failed
  // save only costs the next run its reads) and let go.
  if (!options.diff) {
    std::ignore = frontmatter::save_kept_skill_refs();
    std::ignore = discover::save_kept_discovered_items();
  }
  frontmatter::release_kept_skill_refs();
  discover::release_kept_discovered_items();
  KIVO_TRY_VOID(check_rename_moves(planned, request));
  KIVO_TRY(planned, check_disk_lock_divergence(context, std::move(planned), options, diagnostics));
  if (options.frozen && changes_lock(planned)) {
    return AppError::FrozenViolation{"lock file would change but --frozen is set"};
  }
  KIVO_TRY_VOID(compiler::config_entries::preflight(context, state_view(planned.prepared), options.force, diagnostics));
  KIVO_TRY(CanonicalApplied done, apply_canonical(context.project_root, std::move(planned), request, diagnostics));

  StageRecord record{std::move(done.plan), std::move(done.applied), {}, {}, {}};
  // The store is written: what was planned for it (staged paths, rewritten
  // agent texts) is not read again.
  // Assigned fresh containers: `= {}` would empty a vector and keep its
  // buffer.
  record.plan.items = PlannedItems();
  record.plan.actions = std::vector<SyncAction>();
  // Nor are the staged copies hashed again.
  if (hash::StatIndex* index = hash::current_stat_index()) {
    index->forget_written(hash::StatIndex::WrittenBy::staging);
  }
  const PreparedSync& state = record.plan.prepared;
  const config::Settings& settings = state.effective.settings;

  const std::vector<std::string> targets = config::effective_targets(settings);
  const std::vector<types::TargetHarness> target_harnesses = config::target_indices(settings);
  // `--no-refresh-models` promises no refresh worker, probes included.
  KIVO_TRY(models::RefreshModes modes, models::refresh_modes_from_flags(options.refresh_models, options.no_refresh_models));
  // What the targets, the configuration entries and the native agents write
  // is flushed together, before the lock records it.
  std::optional<platform::fs::FlushBatch> batch;
  {
    // The store's agents and the preview lock serve these stages only: they
    // are released before the lock is rebuilt, the peak of a large project.
    // The resolution step already reported what merging the aliases finds.
    Diagnostics merge_findings;
    // The agents read ahead stand for the store while this sync wrote none.
    const bool store_written =
        std::any_of(record.applied.begin(), record.applied.end(),
                    [](const types::AppliedAction& action) { return types::changes_store(action.action); });
    NativeStageInputs native = native_stage_inputs(
        NativeStageSource{context.project_root, context.halvoran_managed, targets, state.config, state.local_config,
                          state.effective, state.graph},
        modes.probe, diagnostics, merge_findings,
        store_written ? nullptr : record.plan.prepared.store_agents.get());

    if (!options.diff) {
      batch.emplace(context.project_root);
  }
  record.targets = apply_targets(context.project_root, state.effective, record.applied, state.lock, options,
                                 native.emission, record.plan.store_tree_digests, collector.lowering);
  record.plan.store_tree_digests = {};
  platform::process::trim_heaps();
  platform::crash_point("targets-copied");

  // What the later stages compare against: this run's outputs recorded in
  // a real run, the lock as loaded in a dry run.
  std::optional<lock::LockFile> applied =
      options.diff ? std::nullopt : lock::with_applied_outputs(state.lock, record.applied, record.targets);
  lock::WorkingLock draft = applied ? lock::WorkingLock::owning(std::move(*applied)) : lock::WorkingLock(state.lock);
  record.config_entries = compiler::config_entries::apply(context.project_root, state_view(state), draft,
                                                          options.diff, options.force, diagnostics);
  platform::crash_point("config-entries-written");
  // The last steps to copy or hash the store's files are done.
  if (hash::StatIndex* index = hash::current_stat_index()) {
    index->forget_written(hash::StatIndex::WrittenBy::store);
  }
  const lock::LockFile& working = draft.get();

  compiler::native_agents::NativeReconcileScope scope{native.emission, context.project_root, record.applied,
                                                       working,         native.fanout,        target_harnesses,
                                                       options.diff,    options.force};
  compiler::native_agents::NativeCompileContext compile{context.project_root, working,       target_harnesses,
                                                         native.fanout,        std::nullopt,  options.force,
                                                         ::kivo::target::CollisionAdvice::Sync, options.diff};
  // A look at each native file is most of a no-op's time here.
  const platform::process::ForEachIndex look = on_agent_workers();
  compile.each = &look;
  record.native = compiler::native_agents::sync_projections(scope, native.agents, native.overlays,
                                                            native.router ? &compile : nullptr,
                                                            native.router ? &*native.router : nullptr,
                                                            collector.lowering);
  for (compiler::native_agents::RefusedNativeOutput& refused : record.native.refused) {
    add_target_error(record.targets, refused.target_root, std::move(refused.message), collector.lowering);
  }
  platform::crash_point("native-agents-written");
  }
  if (batch) {
    KIVO_TRY_VOID(batch->flush());
  }
  return finalize(context, std::move(record), request, collector);
}

SyncReport report_of_prepared(PreparedSync& prepared, const SyncRequest& request, DiagnosticCollector& collector) {
  SyncReport report;
  report.diagnostics = compiler::report_halvoran_only_fields(collector.lowering);
  report.upserts = prepared.upserts;
  report.engine_fallbacks = std::move(collector.engine_fallbacks);
  collector.engine_fallbacks.clear();
  report.upgrades_available = prepared.upgrades_available;
  report.dry_run = request.options.diff;
  return report;
}

}  // namespace kivo::sync
