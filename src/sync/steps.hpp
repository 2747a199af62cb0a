#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "config/project_context.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "sync/diagnostic_collector.hpp"
#include "sync/prepared.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"

namespace kivo::sync {

// The steps of a sync that lie beyond its entry and preparation: recovery
// of an interrupted run, resolution and staging, and the stages of the
// normal road. A default `SyncSteps` runs the engine's own for each; its
// tests put hand-built steps in their place (a resolution that yields a
// prepared graph, a recovery that adopts outputs).
struct SyncSteps {
  // Adopts the outputs an interrupted run's journal proves into the lock;
  // their number.
  using Recover = std::function<Result<std::uint64_t>(const std::filesystem::path& project_root, lock::LockFile&)>;
  // Fills `graph` and `upgrades_available`, and may extend `config` and
  // `upserts` with a `--bump` rewrite.
  using ResolveAndStage = std::function<Result<void>(const config::ProjectContext&, PreparedSync&, const SyncRequest&,
                                                     DiagnosticCollector&)>;
  // The normal road after preparation; owns the prepared state and with it
  // the sync lock.
  using RunStages = std::function<Result<SyncReport>(const config::ProjectContext&, PreparedSync&&, const SyncRequest&,
                                                     DiagnosticCollector&)>;

  Recover recover;
  ResolveAndStage resolve_and_stage;
  RunStages run_stages;

  // `recovery::recover`, `resolve_and_stage` and `run_stages`.
  SyncSteps();
};

// The normal road, stage by stage, each adding to what the ones before
// built: the plan and the decision against the lock and the disk (their
// diagnostics reported, their errors returned; a rename the plan does not
// carry out and a `--frozen` run that would change the lock are refused),
// the configuration entries' preflight, the canonical apply (the manifest
// change saved, the journal written, `.kivo/` made to match the plan),
// then the copy into the targets, the configuration entries, the native
// agent files (a refused one is an error of its target), and `finalize`
// (the lock, the tombstones, `kivo.lock` and `native-agents.json`, the
// journal's deletion, the models cache). A dry run writes nothing in any
// of them: it skips the target copy and reports what the others would do.
// Dropping the state releases the sync lock on every way out.
Result<SyncReport> run_stages(const config::ProjectContext& context, PreparedSync&& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector);

// The report fields that every road fills the same way: the upserts and
// the upgrade count of `prepared`, the engine fallbacks moved out of
// `collector`, its diagnostics with the launch-time field report appended,
// and `dry_run` from the request. Nothing applied, no target, no halt.
SyncReport report_of_prepared(PreparedSync& prepared, const SyncRequest& request, DiagnosticCollector& collector);

}  // namespace kivo::sync
