#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/effective_config.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "lock/working_lock.hpp"
#include "surface_ownership/retention.hpp"
#include "target/adapter.hpp"
#include "target/config_entry.hpp"
#include "types/sync_outcome.hpp"

namespace kivo::resolve {
struct ResolvedGraph;
}

// The config-entry stage of a sync: MCP servers and hooks of the project
// and its dependencies into the configuration files (and plugin files) of
// every harness target, the entries earlier syncs recorded and that must go
// taken out first. It never fails: every problem is a diagnostic.
namespace kivo::compiler::config_entries {

using surface_ownership::retention::RemovalOutcomes;
using surface_ownership::retention::RetainedEntries;
using surface_ownership::retention::TargetRecords;

// What the preflight and the stage read of the running sync; every
// referenced record outlives the call.
struct SyncStateView {
  // Its settings (the target list) and its dependency table.
  const config::EffectiveConfig& effective;
  const ::kivo::resolve::ResolvedGraph& graph;
  // The lock as loaded at the start of the sync.
  const lock::LockFile& loaded_lock;
};

struct ConfigEntryOutcome {
  // The plugin files in place, for the lock to record under their hooks.
  std::vector<types::NativeOutputRecord> written_plugin_files;
  // The plugin files removed (or found gone), for the lock to forget.
  std::vector<lock::OutputIdentity> removed_plugin_files;
  // The new `config_entries` of the lock.
  TargetRecords owned_entries;
  // The configuration and plugin files whose bytes the stage changed.
  std::vector<types::TargetFileChange> changed_files = {};

  bool operator==(const ConfigEntryOutcome&) const = default;
};

// Runs the stage after the target copy. `working` is the loaded lock with
// this sync's outputs recorded (`lock::with_applied_outputs`; the loaded
// lock in a dry run); the plugin files written are recorded in it. A dry
// run removes and writes nothing and returns the desired entries as owned.
ConfigEntryOutcome apply(const std::filesystem::path& project_root, const SyncStateView& state,
                         lock::WorkingLock& working, bool dry_run, bool force, Diagnostics& diagnostics);

// Only the removal: every (target, surface) of `retained` with keys to
// remove, through the adapter of its target, then one info per target
// naming the stale keys whose removal held. For `unlink`.
RemovalOutcomes remove_stale_entries(const RetainedEntries& retained,
                                     std::span<const target::HarnessAdapter* const> adapters,
                                     const std::filesystem::path& project_root, Diagnostics& diagnostics);

// A removal failure made without an adapter: `message`, `records` kept.
target::ConfigRemovalFailure removal_diagnostic(std::string message, target::EntryRecords records);

// An adapter's failure with "{context}: " before its message; success unchanged.
Result<void, target::ConfigRemovalFailure> with_removal_context(
    std::string_view context, Result<void, target::ConfigRemovalFailure> result);

// Per target, the records of every failed removal of `outcomes`.
TargetRecords collect_entry_keys(const RemovalOutcomes& outcomes);

// The lock's `config_entries` as records per target, and back.
TargetRecords target_records_from_lock(const lock::ConfigEntries& entries);
lock::ConfigEntries target_records_to_lock(const TargetRecords& records);

}  // namespace kivo::compiler::config_entries
