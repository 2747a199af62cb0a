#pragma once

#include "config/install_dep.hpp"
#include "diagnostic/diagnostic.hpp"
#include "resolve/engine_fallback.hpp"
#include "types/item_kind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::sync {

// What a sync did, or in a dry run would do, to one output. The codes are
// stable: the report counts them as installed, updated, removed, skipped, kept.
enum class AppliedActionKind : std::uint8_t {
  Install = 0,
  Overwrite = 1,
  Remove = 2,
  Skip = 3,       // the output was unchanged
  KeepLocal = 4,  // locally modified content was left in place
};

// One planned output of the canonical store and what happened to it.
struct AppliedAction {
  std::string name;
  types::ItemKind kind = types::ItemKind::Agent;
  std::string dest_path;  // relative to the canonical root, written with '/'
  std::string source;     // the package's source name; empty for none
  std::optional<std::string> source_checksum;     // install and overwrite only
  std::optional<std::string> installed_checksum;  // what lies in the store after the action, when known
  AppliedActionKind action = AppliedActionKind::Install;

  bool operator==(const AppliedAction&) const = default;
};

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

// A checksum text paired with the destination it belongs to.
struct TargetOutput {
  std::string dest_path;
  std::string checksum;

  bool operator==(const TargetOutput&) const = default;
};

// What the copy into one target directory did.
struct TargetSyncOutcome {
  std::string target;                    // the target directory name, such as ".claude"
  std::vector<std::string> errors;       // one line per failed operation, in order
  std::vector<TargetOutput> outputs;     // every output in place after the pass
  std::vector<std::string> removed_paths;  // outputs that no longer exist
  std::uint64_t synced = 0;              // outputs actually written or rewritten
  std::uint64_t removed = 0;             // outputs actually deleted

  bool operator==(const TargetSyncOutcome&) const = default;
};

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
  std::vector<resolve::EngineFallbackReport> engine_fallbacks;
  std::optional<SyncHalt> recovery_halt;
  std::uint64_t upgrades_available = 0;  // 0 when the hint was not asked for
  bool dry_run = false;
};

}  // namespace kivo::sync
