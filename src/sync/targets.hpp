#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "config/effective_config.hpp"
#include "config/halvoran.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "lock/lock_file.hpp"
#include "sync/request.hpp"
#include "types/item_kind.hpp"
#include "types/sync_outcome.hpp"

// The copy of the canonical store `.kivo/` into the target directories of
// a project (`.claude`, `.codex`, `.agents`, any other folder configured),
// output by output and target by target. Nothing here fails the caller: a
// failed operation is an error line of its target's outcome and a warning.
namespace kivo::sync {

class SkillProjections;

// What one `sync_targets` call reads besides the actions.
struct TargetSyncContext {
  // Per target directory name, destinations that other stages own (hook
  // plugin files, native agent files): never swept as orphans. Null for none.
  const std::map<std::string, std::set<std::string>>* stage_owned = nullptr;
  // The lock loaded at the start of the command: the installed-content
  // claims and the outputs recorded per target.
  const lock::LockFile& lock;
  // Adopt unclaimed content and overwrite diverged content.
  bool force = false;
  // Called by `link`: collision warnings suggest "kivo link {target} --force".
  bool link_hint = false;
  // What compiling skills gave in earlier syncs, consulted and filled; null
  // compiles every skill.
  SkillProjections* projections = nullptr;
  // Digests of store skills' trees taken earlier in the command, by their
  // path in the store (`SyncPlan::store_tree_digests`); null for none.
  const std::map<std::filesystem::path, hash::Digest>* store_tree_digests = nullptr;
};

// Copies `actions` (destinations relative to `canonical_root`) into each of
// `targets`, directories below `project_root`, in list order, and sweeps
// what the lock records in a target that no action plans any more. One
// outcome per target, in target order. Findings go to `report`: skill
// lowering findings, and the warnings `target-sync-failed`,
// `target-sync-error`, `target-unmanaged-adopted`,
// `target-unmanaged-collision`, `target-divergent`,
// `target-native-projection-repaired` and `conflict-overwrite`.
std::vector<types::TargetSyncOutcome> sync_targets(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& canonical_root,
                                                   std::span<const std::string> targets,
                                                   std::span<const types::AppliedAction> actions,
                                                   const TargetSyncContext& context, compiler::LoweringReport& report);

// A refusal of a later stage in `target` (a native agent file whose path
// leads out of it): an error line of its outcome in `outcomes`, when it has
// one (a dry run has none), and the warning `target-sync-error`, as the
// copy reports its own.
void add_target_error(std::vector<types::TargetSyncOutcome>& outcomes, std::string_view target, std::string message,
                      compiler::LoweringReport& report);

// The actions the targets receive under `emission`: all of them (`Full`),
// all but the agents (`Selective`), or all with each agent's turned into a
// removal (`Off`).
std::vector<types::AppliedAction> actions_for_emission(std::span<const types::AppliedAction> applied,
                                                       const config::NativeEmissionPlan& emission);

// The destinations of `targets` that stages other than the copy own, as
// `lock` records them: the hook plugin files and the native agent files.
// A target without any has no entry. What `sync_targets` must not sweep as
// orphans, for a sync and for `link` alike.
std::map<std::string, std::set<std::string>> stage_owned_outputs(const lock::LockFile& lock,
                                                                 std::span<const std::string> targets);

// The target stage of a sync: `sync_targets` over the effective targets of
// `effective`, from `.kivo` under `project_root`, with the hook plugin files
// and native agent files `loaded_lock` records kept from the sweep, taking
// the tree digests of `store_tree_digests` as those of the store's skills.
// With `options.diff` nothing is done and the list is empty.
std::vector<types::TargetSyncOutcome> apply_targets(const std::filesystem::path& project_root,
                                                    const config::EffectiveConfig& effective,
                                                    std::span<const types::AppliedAction> applied,
                                                    const lock::LockFile& loaded_lock, const SyncOptions& options,
                                                    const config::NativeEmissionPlan& emission,
                                                    const std::map<std::filesystem::path, hash::Digest>& store_tree_digests,
                                                    compiler::LoweringReport& report);

}  // namespace kivo::sync
