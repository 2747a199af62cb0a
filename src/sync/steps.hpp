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
// normal road. A default `SyncSteps` runs what this build provides for
// each; the engine's own tests put hand-built steps in their place (a
// resolution that yields a prepared graph, a recovery that adopts outputs).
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

  // The steps this build provides.
  SyncSteps();
};

// The normal road as this build provides it: the plan and the decision
// against the lock and the disk (their diagnostics reported, their errors
// returned), then the canonical apply (the manifest change saved, the
// journal written, `.kivo/` made to match the plan). No stage after it
// exists yet: the targets, the lock file and the journal's deletion are
// left alone. The report holds what preparation, resolution and planning
// produced (the diagnostics, upserts, engine fallbacks and upgrade count)
// and the applied actions, with no target. Dropping the state releases the
// sync lock.
Result<SyncReport> run_stages(const config::ProjectContext& context, PreparedSync&& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector);

// The report fields that every road fills the same way: the upserts and
// the upgrade count of `prepared`, the engine fallbacks moved out of
// `collector`, its diagnostics with the launch-time field report appended,
// and `dry_run` from the request. Nothing applied, no target, no halt.
SyncReport report_of_prepared(PreparedSync& prepared, const SyncRequest& request, DiagnosticCollector& collector);

}  // namespace kivo::sync
