#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "types/identity.hpp"
#include "types/sync_outcome.hpp"

// Building the lock a sync leaves behind from what it did, the preview lock
// the configuration-entry stage reads, and the tombstones that keep naming
// harness files still to be removed.
namespace kivo::lock {

using types::AppliedAction;
using types::AppliedActionKind;
using types::TargetSyncOutcome;

// One package of the resolved graph, as the lock records it; the sync lists
// them in graph order.
struct GraphPackage {
  std::string name;
  // A git source's canonical id or a path source's folder, and the subpath.
  types::SourceIdentity identity;
  std::optional<std::string> version_tag;
  std::optional<std::string> commit;
};

// The new lock: `dependencies` from `packages` (plus "_self" when an item
// comes from the project itself), one item per key that a write, a skip or a
// kept-local action names, each written item with its new canonical output
// first and the harness copies of its previous entry behind it, a skipped
// item with its package's resolved version, both maps sorted by key;
// `config_entries` as given, no aliases. Items of `previous` no action
// names are left out. Fails with `LockError::Corrupt` for a write action
// without or with a blank checksum (the first faulty one in list order), or
// a rebuilt item with a blank checksum.
Result<LockFile> build_from_actions(std::span<const GraphPackage> packages, std::span<const AppliedAction> actions,
                                    const LockFile& previous, ConfigEntries config_entries);

// `lock` with the canonical outputs of `actions` merged in and the target
// copies of `outcomes` recorded: what the configuration-entry stage reads
// while this sync's lock is not built yet. None when that is `lock` itself
// (a sync that changed nothing), which is then not copied.
std::optional<LockFile> with_applied_outputs(const LockFile& lock, std::span<const AppliedAction> actions,
                                             std::span<const TargetSyncOutcome> outcomes);

// False only when `merge_applied_outputs(copy, lock, actions)` surely leaves
// a copy of `lock` as it was; true may also mean an unchanged copy.
bool applied_outputs_change(const LockFile& lock, std::span<const AppliedAction> actions);

// The walk of `build_from_actions` on `lock`, a copy of `copied_from` that
// keeps the items no action names: faulty write actions are passed over,
// written items get no version, an item whose destination a written key
// took over leaves `lock`, new keys go to the end, nothing is sorted.
void merge_applied_outputs(LockFile& lock, const LockFile& copied_from, std::span<const AppliedAction> actions);

// `canonical`, then the harness copies of `previous_item` (when there is
// one) in their order and states; its own canonical outputs are left behind.
std::vector<OutputRecord> outputs_with_canonical(const LockedItemV2* previous_item, OutputRecord canonical);

// The item under `key` in `items`; when there is none, a new one is appended
// with the fields of `owner` and `outputs_with_canonical` of `owner` with
// its installed canonical output `owner_output`.
LockedItemV2& canonical_output_entry(types::OrderedMap<LockedItemV2>& items, const std::string& key,
                                     const LockedItemV2& owner, const OutputRecord& owner_output);

// For each item of `previous`, in map order: its harness outputs that are
// not in `dealt_with` and that `lock` records nowhere join the item of the
// same key in `lock` as tombstones (the item recreated with its previous
// fields when it is gone), whose outputs are then sorted and deduplicated.
void carry_pending_deletions(LockFile& lock, const LockFile& previous, std::span<const OutputIdentity> dealt_with);

// Forgets the `removed` outputs, reduces repeated neighbours in every item,
// then carries the tombstones of `previous` with `removed` as dealt with.
// A harness copy no stage dealt with (a target dropped from the settings,
// a removal that failed) so stays named until a sync removes it.
void retain_outputs(LockFile& lock, const LockFile& previous, std::span<const OutputIdentity> removed);

// A recorded output the sync should remove from disk.
struct Tombstone {
  std::string target_root;
  types::DestPath dest_path;
  // The kind of the item that recorded it: an agent is one file, the others
  // may be folders.
  types::ItemKind kind = types::ItemKind::Agent;

  bool operator==(const Tombstone&) const = default;
};

// What to remove before `next` is written: every tombstone of `previous`,
// and every harness output of a `previous` item without a canonical output,
// in map and list order, each identity once, leaving out every identity
// `next` records as installed (a copy this sync has just written). Each
// path must still pass `check_recorded_path` before it is removed.
std::vector<Tombstone> tombstones_to_sweep(const LockFile& previous, const LockFile& next);

}  // namespace kivo::lock
