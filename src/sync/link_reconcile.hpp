#pragma once

#include <span>
#include <string>

#include "compiler/lowering_report.hpp"
#include "compiler/native_agents/projection.hpp"
#include "config/effective_config.hpp"
#include "config/local_manifest.hpp"
#include "config/project_context.hpp"
#include "config/project_manifest.hpp"
#include "lock/lock_file.hpp"
#include "resolve/records.hpp"
#include "types/sync_outcome.hpp"

// The native agent files of the harness targets that `link` has just
// copied the store into, brought in step without a full sync.
namespace kivo::sync {

// What `link` hands over; every referenced record outlives the call.
struct NativeReconcileInput {
  const config::ProjectContext& project_context;
  // The effective target list, the linked target appended when missing.
  std::span<const std::string> targets;
  const config::Config& config;
  const config::LocalConfig& local_config;
  const config::EffectiveConfig& effective;
  const resolve::ResolvedGraph& graph;
  const lock::LockFile& lock;
  // The outcomes of the target copy the link ran, one per synced target.
  std::span<const types::TargetSyncOutcome> synced;
  bool force = false;
};

// Decides the native emission as a sync does, then writes, repairs, adopts
// and removes the native agent files of the synced harness targets. Empty
// when no target is a harness directory or none of them was synced. Never
// fails: every problem is a diagnostic in `report`.
compiler::native_agents::NativeProjectionReport reconcile_linked_target(const NativeReconcileInput& input,
                                                                        compiler::LoweringReport& report);

}  // namespace kivo::sync
