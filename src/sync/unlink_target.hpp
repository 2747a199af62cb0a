#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"

// `kivo unlink`: a target directory taken out of a project, with what the
// lock records in it.
namespace kivo::sync {

// What `unlink_target` did.
struct UnlinkOutcome {
  // False when the settings did not name the target and the lock recorded
  // nothing of it: nothing changed.
  bool managed = false;
  bool settings_updated = false;
  // The target directory was there and is gone.
  bool removed_dir = false;
  std::uint64_t removed_outputs = 0;
  Diagnostics diagnostics;
};

// Drops `target` (a validated, normalised target directory name) from the
// settings of `kivo.toml` and deletes what the lock records in it, under
// the project's sync lock: outputs of an interrupted sync adopted first,
// the target's content removed (`remove_target_outputs`), the directory
// itself when that leaves it empty, then `kivo.toml`, `kivo.lock` and
// `native-agents.json` written in that order. A target the settings do not
// name changes nothing, but finishes an unlink stopped after saving the
// manifest and brings `native-agents.json` in step with the lock.
Result<UnlinkOutcome> unlink_target(const config::ProjectContext& context, const std::string& target);

// Drops from `targets`, in place and keeping the order of the rest, every
// entry that names `target` (a target directory as `config::parse_target`
// gives it): ".claude", ".claude/" and "Claude" all name ".claude". The
// caller compares the lengths to learn whether anything matched.
void drop_target_entries(std::vector<std::string>& targets, std::string_view target);

// What `remove_target_outputs` took away.
struct UnlinkedContent {
  // Recorded outputs removed or found gone, each destination once; not
  // those kept because the user edited them.
  std::uint64_t removed_outputs = 0;
  Diagnostics diagnostics;
};

// Deletes every output `lock` records under `target` (the directory
// `target_dir`), links as links, pruning the folders each deletion empties
// up to `target_dir` itself; then takes the target's configuration entries
// back out of its harness files. An output the user edited since it was
// recorded (`target::holds_local_edits`) stays where it is, with the
// warning `target-divergent`. The lock forgets every output of the target
// and keeps the entries that could not be taken out. Before anything is deleted, each
// recorded output must lie inside `target_dir` with every link on its way
// followed: one that does not refuses the whole removal with
// `AppError::Link`. A deletion that fails is the generic I/O error; what
// went before it stays gone and `lock` is left as it was.
Result<UnlinkedContent> remove_target_outputs(const config::ProjectContext& context, std::string_view target,
                                              const std::filesystem::path& target_dir, lock::LockFile& lock);

// Removes `start` and then each parent in turn while it is an empty
// directory within `root` (`root` included, compared by components); a
// missing one is passed over. True when `root` itself went.
Result<bool> prune_empty_dirs(const std::filesystem::path& start, const std::filesystem::path& root);

}  // namespace kivo::sync
