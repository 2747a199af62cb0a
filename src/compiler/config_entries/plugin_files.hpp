#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/hooks/hook_package.hpp"
#include "diagnostic/diagnostic.hpp"
#include "lock/lock_file.hpp"
#include "lock/working_lock.hpp"
#include "surface_ownership/retention.hpp"
#include "target/adapter.hpp"
#include "types/sync_outcome.hpp"

// Hooks that reach their harness as one plugin source file each (OpenCode,
// Pi): planned per target, stale ones removed, planned ones written with the
// guards of every other file placed in a target. Nothing here fails: every
// finding goes to the diagnostics list.
namespace kivo::compiler::config_entries {

// One planned plugin file.
struct FileHookWrite {
  // "hooks/{target without dots}/{hook}": the hook's canonical copy, whose
  // item owns the file in the lock.
  std::string canonical_dest;
  // Relative to the target directory, such as "plugins/kivo-fmt.ts".
  std::string plugin_path;
  std::string content;

  bool operator==(const FileHookWrite&) const = default;
};

// (target name, plugin path) pairs planned in this sync.
using PlannedPluginFiles = std::set<std::pair<std::string, std::string>>;

// Per target root, the destinations a lock records as plugin files of hook items.
using RecordedPluginFiles = std::map<std::string, std::set<std::string>>;

// True only when both directory checksums can be computed and are equal.
bool target_installed(const std::filesystem::path& package_dir, const std::filesystem::path& target_hook_dir);

// The plugin files of `lock`: every harness output of a hook item whose
// path is the plugin path its adapter gives for the hook its canonical copy
// names.
RecordedPluginFiles hook_output_paths(const lock::LockFile& lock);

// True when `exists`, `force` is off, and no installed output of `lock` at
// (`target_root`, `dest_path`) claims the path.
bool unclaimed_collision(const lock::LockFile& lock, std::string_view target_root, std::string_view dest_path,
                         bool exists, bool force);

// The plugin files of one plugin-file target, in hook-name order; each is
// added to `planned`. Outside a dry run a hook whose copy in the target is
// missing or differs is not planned.
std::vector<FileHookWrite> plan_plugin_files(const std::filesystem::path& project_root,
                                             const target::HarnessAdapter& adapter,
                                             const std::vector<hooks::HookPackage>& packages, bool dry_run,
                                             PlannedPluginFiles& planned, Diagnostics& diagnostics);

// Removes the plugin files `loaded` records that are not planned, except,
// without `force`, one the user edited, which stays with the warning
// `target-divergent`; the removed ones, those already gone and those kept,
// all of which the lock forgets.
std::vector<lock::OutputIdentity> remove_stale_plugin_files(const std::filesystem::path& project_root,
                                                            const lock::LockFile& loaded,
                                                            const PlannedPluginFiles& planned, bool force,
                                                            Diagnostics& diagnostics);

// Writes the planned files of every target whose hook removal did not fail,
// recording each in `working`; the records of the files in place. A file
// already holding the planned bytes is recorded without being written, so
// a sync stopped before its lock was saved leaves nothing to complain of.
std::vector<types::NativeOutputRecord> write_plugin_files(
    const std::filesystem::path& project_root, const std::map<std::string, std::vector<FileHookWrite>>& files,
    const surface_ownership::retention::RemovalOutcomes& removals, const lock::LockFile& loaded,
    lock::WorkingLock& working, bool force, Diagnostics& diagnostics);

}  // namespace kivo::compiler::config_entries
