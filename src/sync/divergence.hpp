#pragma once

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "lock/lock_file.hpp"
#include "config/project_context.hpp"
#include "sync/plan.hpp"
#include "sync/planned_item.hpp"
#include "sync/request.hpp"
#include "sync/sync_action.hpp"

// The decision, output by output, between the plan, the lock's record of
// the canonical store and what the store holds on disk.
namespace kivo::sync {

// How one canonical output stands. The alternatives keep this order.
struct DiskLockStatus {
  // Nothing recorded, or recorded, gone from disk and unchanged upstream.
  struct NotInstalled {
    PlannedItem item;
    bool operator==(const NotInstalled&) const = default;
  };
  // Upstream changed (content or provider); the disk holds the record,
  // nothing, or already the planned content.
  struct Outdated {
    PlannedItem item;
    bool operator==(const Outdated&) const = default;
  };
  // Upstream unchanged, disk equal to the record, same source.
  struct Current {
    PlannedItem item;
    lock::OutputOwner owner;
    // Of a skill: the digest of its store copy's whole tree as compiling it
    // reads it (`hash::path_tree_digest`), from the walk that hashed it.
    std::optional<hash::Digest> tree_digest;
    bool operator==(const Current&) const = default;
  };
  // Upstream changed and the disk differs from the record.
  struct Conflict {
    PlannedItem item;
    bool operator==(const Conflict&) const = default;
  };
  // Recorded as installed, no longer planned. `name` is the item's name as
  // its lock key gives it; `diverged` when the disk differs from the record.
  struct Orphaned {
    OrphanRecord record;
    std::string name;
    bool diverged = false;
    bool operator==(const Orphaned&) const = default;
  };
  // Upstream unchanged and the disk differs from the record.
  struct LocallyModified {
    PlannedItem item;
    bool operator==(const LocallyModified&) const = default;
  };

  std::variant<NotInstalled, Outdated, Current, Conflict, Orphaned, LocallyModified> value;

  bool operator==(const DiskLockStatus&) const = default;
};

// The status of every planned output of `desired`, in its order, then one
// Orphaned per installed ".kivo" output of `lock` whose destination
// `desired` lacks, in lock order. A present output is hashed; with `force`
// it also diverges when it differs from the recorded source checksum (a
// content override). Errors: the checksum of a present output that cannot
// be read. Writes nothing. The statuses take the items over: a caller done
// with them moves them in.
Result<std::vector<DiskLockStatus>> scan_disk_against_lock(const std::filesystem::path& canonical_root,
                                                           const lock::LockFile& lock, PlannedItems desired,
                                                           bool force);

// One action per status, in order. Without `force` a Conflict adds the
// warning `conflict-overwrite`, and a LocallyModified and a diverged
// Orphaned are kept; with it the first two are overwritten silently and the
// orphan removed.
std::vector<SyncAction> derive_actions(std::vector<DiskLockStatus> statuses, bool force, Diagnostics& diagnostics);

// Scans the plan's items against its loaded lock under the project's
// `.kivo`, warns `disk-lock-divergent` for each locally modified output and
// each diverged orphan (only without `--force`, the one option read), then
// attaches the derived
// actions to the plan. Errors: those of the scan, before anything is written.
Result<SyncPlan> check_disk_lock_divergence(const config::ProjectContext& context, SyncPlan&& plan,
                                            const SyncOptions& options, Diagnostics& diagnostics);

}  // namespace kivo::sync
