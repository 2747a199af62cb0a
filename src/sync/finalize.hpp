#pragma once

#include <vector>

#include "compiler/config_entries/stage.hpp"
#include "compiler/native_agents/projection.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "sync/diagnostic_collector.hpp"
#include "sync/plan.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"

namespace kivo::sync {

// What the stages of the normal road built, handed from one to the next.
// It owns the prepared state, and with it the sync lock.
struct StageRecord {
  // The plan, its actions and the prepared state (lock as loaded, graph,
  // manifests, effective configuration).
  SyncPlan plan;
  std::vector<AppliedAction> applied;
  std::vector<TargetSyncOutcome> targets;
  compiler::config_entries::ConfigEntryOutcome config_entries;
  compiler::native_agents::NativeProjectionReport native;
  // The tombstoned outputs the finalisation deleted.
  std::vector<TargetFileChange> swept = {};
};

// Records what the stages did: the new lock built from the applied actions
// with the target copies, configuration entries and native files recorded;
// tombstoned outputs removed from disk; `kivo.lock` and
// `native-agents.json` written; the journal deleted; the models cache
// refreshed. A dry run writes nothing and only builds the report. Consumes
// `record`, releasing the sync lock.
Result<SyncReport> finalize(const config::ProjectContext& context, StageRecord&& record, const SyncRequest& request,
                            DiagnosticCollector& collector);

// Forgets in `lock` the native files `native` removed or released and
// records those it wrote or confirmed; returns the forgotten ones. Fails as
// `lock::record_native_outputs` does.
Result<std::vector<lock::OutputIdentity>> record_native_projection(
    lock::LockFile& lock, const compiler::native_agents::NativeProjectionReport& native);

// Removes the outputs of `previous` that no item of `next` owns any more
// and returns those removed (or found gone); those it deleted go to
// `deleted` too, when given. A path the lock leads out of the project, or
// one that cannot be removed, stays with a `tombstone-remove` warning.
std::vector<lock::OutputIdentity> remove_tombstones(const std::filesystem::path& project_root,
                                                    const lock::LockFile& previous, const lock::LockFile& next,
                                                    Diagnostics& diagnostics,
                                                    std::vector<TargetFileChange>* deleted = nullptr);

}  // namespace kivo::sync
