#pragma once

#include <filesystem>
#include <map>
#include <vector>

#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "sync/local_items.hpp"
#include "sync/planned_item.hpp"
#include "sync/prepared.hpp"
#include "sync/request.hpp"
#include "sync/rewrite/checks.hpp"
#include "sync/sync_action.hpp"

namespace kivo::sync {

// The complete desired content of the canonical store for one sync.
struct SyncPlan {
  PreparedSync prepared;
  // Dependency items in planning order, then the project's own items, then
  // its hooks; every later stage follows this order. Taken over once
  // `check_disk_lock_divergence` has made the actions of them, which leaves
  // it empty.
  PlannedItems items;
  // Skill references of planned agents that no planned skill satisfies.
  std::vector<rewrite::MissingSkillRef> missing_skills;
  // One per planned item, then one per orphaned output; attached by
  // `check_disk_lock_divergence`.
  std::vector<SyncAction> actions;
  // Of each skill found current in the store, by its path there: the digest
  // of its tree that compiling it reads, from the walk that hashed it; the
  // store writes nothing there.
  std::map<std::filesystem::path, hash::Digest> store_tree_digests;
};

// Plans every canonical output: the dependency plan, the project's own
// items laid over it (staged under `.kivo/staging`, hashed, checked by name
// and against unclaimed content at their destination), the project's hooks
// per configured target, less what would collide with unmanaged content,
// with the dependency plan's renames carried into agent references. Reads
// only `force` and `diff` of the request. Writes nothing but staging
// copies. Errors: those of the dependency plan, the reserved paths,
// staging, checksums and hook loading; `AppError::Source` "_self" for an
// own item blocked by unmanaged content at its destination.
Result<SyncPlan> plan(const config::ProjectContext& context, PreparedSync&& prepared, std::vector<LocalItem> local_items,
                      const SyncRequest& request, Diagnostics& diagnostics);

}  // namespace kivo::sync
