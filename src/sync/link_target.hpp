#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "lock/lock_file.hpp"
#include "types/sync_outcome.hpp"

// `kivo link`: a target directory added to a project and filled from the
// installed store `.kivo/` without a full sync, by the sync's own stages.
namespace kivo::sync {

// What `link_target` did.
struct LinkOutcome {
  // `kivo.toml` was saved with the target added to `settings.targets`.
  bool settings_updated = false;
  // The target copy's counts: outputs written or rewritten, and deleted.
  std::uint64_t synced = 0;
  std::uint64_t removed = 0;
  // In the order found, repeats dropped.
  Diagnostics diagnostics;
};

// Adds `target` (a validated, normalised target directory name) to the
// targets of `kivo.toml` and fills it from the installed store under the
// project's sync lock, as a sync's stages would: the preparation, the
// resolution without staging, the target copy, the native agent files,
// then `kivo.lock`, `native-agents.json` and the manifest. `force` adopts
// unmanaged files and replaces diverged ones. An unmanaged collision
// without `force`, a copy with no outcome or with errors, and a refused
// native agent file are `AppError::Link` naming `target`; every refusal
// removes what the link put into the target. Other errors are those of
// the stages and writers.
Result<LinkOutcome> link_target(const config::ProjectContext& context, const std::string& target, bool force);

// Appends `name` to `targets` unless an equal entry is there.
void push_unique_target(std::vector<std::string>& targets, std::string_view name);

// For exactly `.agents`: the warning that it is a deprecated target.
std::optional<Diagnostic> deprecated_agents_diagnostic(std::string_view target);

// Whether a diagnostic reports an unmanaged collision in a target.
bool next_unmanaged_collision(const Diagnostics& diagnostics);

// Every installed output of the canonical store that `lock` records, in
// item order, as the unchanged action that puts it into a target.
std::vector<types::AppliedAction> installed_canonical_items(const lock::LockFile& lock);

// Writes `kivo.lock` and `native-agents.json` from `lock`; a manifest that
// could not be written becomes the warning `native-agent-manifest-write` in
// `diagnostics`. The write-back of `link` and `unlink`.
Result<void> write_lock_back(const std::filesystem::path& project_root, const lock::LockFile& lock,
                             Diagnostics& diagnostics);

}  // namespace kivo::sync
