#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "sync/plan.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"
#include "sync/sync_action.hpp"

namespace kivo::sync {

// The plan after the canonical apply, with what was done (or in a dry run
// would be done) for each of its actions, in plan order.
struct CanonicalApplied {
  SyncPlan plan;
  std::vector<AppliedAction> applied;
};

// Makes `.kivo/` match the plan's actions: refuses a reserved destination
// and a link on the way to any written or removed output (also in a dry
// run, before anything is written), removes what a killed sync left there,
// saves the request's manifest change (its warnings to `diagnostics`; the
// prepared state puts it back should the sync fail from here on), writes
// the journal, then applies the actions in order. A dry run writes nothing
// and only records. On failure the plan is released with the sync lock;
// the journal stays for the next sync's recovery.
Result<CanonicalApplied> apply_canonical(const std::filesystem::path& project_root, SyncPlan&& plan,
                                         const SyncRequest& request, Diagnostics& diagnostics);

// One record per action, in order; in a real run (not `options.diff`) each
// install, overwrite and removal is carried out under `canonical_root`
// first. The first failure ends the walk.
Result<std::vector<AppliedAction>> apply_actions(const std::filesystem::path& canonical_root,
                                                 std::span<const SyncAction> actions, const SyncOptions& options);

// Writes one planned item at `target` (a bootstrap document's folder is
// swapped in whole) and returns the checksum of what now lies there. A
// file is read back and must hash as the bytes written.
Result<std::string> install_item(const PlannedItem& item, const std::filesystem::path& target);

}  // namespace kivo::sync
