#pragma once

#include "config/install_dep.hpp"
#include "diagnostic/diagnostic.hpp"
#include "resolve/engine_fallback.hpp"
#include "types/item_kind.hpp"
#include "types/sync_outcome.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::sync {

// The stage records live with the shared value types, where the lock can
// read them; the sync knows them under these names.
using types::AppliedAction;
using types::AppliedActionKind;

// What one dependency upsert changed in `[dependencies]`, in upsert order.
struct UpsertOutcome {
  std::string name;
  std::optional<std::string> previous_version;  // absent when new or unversioned
  std::optional<std::string> version;           // after the upsert
  config::FilterConfig filter;                  // after the upsert
  std::optional<config::FilterConfig> previous_filter;  // absent when new
  bool existed = false;

  bool operator==(const UpsertOutcome&) const = default;
};

using types::TargetFileChange;
using types::TargetFileChangeKind;
using types::TargetOutput;
using types::TargetSyncOutcome;

// One native agent file: the target root and its path inside it.
struct NativeAgentPath {
  std::string target;
  std::string path;

  bool operator==(const NativeAgentPath&) const = default;
};

// A package that still uses the removed hook schema and blocks the sync.
struct SyncBlocker {
  std::string package;
  std::string version;
  std::vector<std::string> hook_names;  // ascending
  std::string guidance;
  std::string suggested_command;

  bool operator==(const SyncBlocker&) const = default;
};

// Why a sync stopped before materialising anything.
struct SyncHalt {
  std::vector<std::string> persisted;  // what was (or would have been) saved to the manifests
  std::vector<SyncBlocker> blockers;   // ascending by package name
  std::string next_step;

  bool operator==(const SyncHalt&) const = default;
};

// The result of one sync request.
struct SyncReport {
  std::vector<AppliedAction> applied;  // in plan order; empty on a halt
  Diagnostics diagnostics;
  std::vector<UpsertOutcome> upserts;  // the request's mutation, then a `--bump` rewrite
  std::vector<TargetSyncOutcome> targets;  // one per target; empty on a halt
  std::vector<NativeAgentPath> native_emitted;
  std::vector<NativeAgentPath> native_removed;
  // Every other file written or deleted in a target: copies, harness
  // configuration files, hook plugin files, swept tombstones.
  std::vector<TargetFileChange> target_files;
  std::vector<resolve::EngineFallbackReport> engine_fallbacks;
  std::optional<SyncHalt> recovery_halt;
  std::uint64_t upgrades_available = 0;  // 0 when the hint was not asked for
  bool dry_run = false;
};

// Whether some copy into a target failed. The sync itself went through, but
// the project is not what was asked for: the commands report it as a
// failure (exit 1, "ok" false).
inline bool target_copy_failed(const SyncReport& report) {
  for (const TargetSyncOutcome& target : report.targets) {
    if (!target.errors.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace kivo::sync
