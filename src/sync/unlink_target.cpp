#include "sync/unlink_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>
#include <utility>

#include "compiler/config_entries/stage.hpp"
#include "compiler/native_agents/manifest.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "fs/file_lock.hpp"
#include "lock/load.hpp"
#include "lock/output_index.hpp"
#include "lock/recorded_path.hpp"
#include "paths/containment.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"
#include "surface_ownership/retention.hpp"
#include "sync/link_target.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/sync_lock.hpp"
#include "target/local_edits.hpp"
#include "target/registry.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;

bool is_missing(const stdfs::path& path) {
  std::error_code ec;
  return platform::fs::lstat_entry(path, ec).kind == platform::fs::EntryKind::missing && !ec;
}

// The destinations the lock records under `target`, each once, in byte order.
std::map<std::string, types::DestPath> recorded_outputs(const lock::LockFile& lock, std::string_view target) {
  std::map<std::string, types::DestPath> out;
  for (const auto& [key, item] : lock.items) {
    for (const lock::OutputRecord& output : item.outputs) {
      if (output.target_root == target) {
        out.emplace(output.dest_path.str(), output.dest_path);
      }
    }
  }
  return out;
}

// The path of each recorded output, once all of them lead into the target
// directory itself: a committed lock is outside input, and a link inside
// the target (to another target, or out of the project) must not steer
// the deletions elsewhere.
Result<std::vector<std::pair<std::string, stdfs::path>>> checked_outputs(
    const std::filesystem::path& project_root, std::string_view target,
    const std::map<std::string, types::DestPath>& recorded) {
  std::vector<std::pair<std::string, stdfs::path>> out;
  out.reserve(recorded.size());
  for (const auto& [text, dest] : recorded) {
    auto checked = lock::check_recorded_path(project_root, target, dest);
    if (!checked) {
      return AppError::Link{std::string(target),
                            fmt::format("recorded output `{}` leads outside `{}`; nothing was removed", text, target)};
    }
    out.emplace_back(text, std::move(checked).value());
  }
  return out;
}

// Takes the target's configuration entries out of its harness files; the
// lock keeps only those that could not be taken out.
void take_back_entries(const config::ProjectContext& context, std::string_view target, lock::LockFile& lock,
                       Diagnostics& diagnostics) {
  auto recorded_here = lock.config_entries.find(std::string(target));
  if (recorded_here == lock.config_entries.end()) {
    return;
  }
  lock::ConfigEntries only_target{{recorded_here->first, recorded_here->second}};
  const surface_ownership::retention::RetainedEntries retained = surface_ownership::retention::retained_entries(
      compiler::config_entries::target_records_from_lock(only_target), {});
  const surface_ownership::retention::RemovalOutcomes outcomes = compiler::config_entries::remove_stale_entries(
      retained, ::kivo::target::all_adapters(), context.project_root, diagnostics);
  lock.config_entries.erase(recorded_here);
  for (auto& [root, entries] :
       compiler::config_entries::target_records_to_lock(compiler::config_entries::collect_entry_keys(outcomes))) {
    if (root == target && !entries.empty()) {
      lock.config_entries[root] = std::move(entries);
    }
  }
}

}  // namespace

void drop_target_entries(std::vector<std::string>& targets, std::string_view target) {
  std::erase_if(targets, [&](const std::string& entry) { return config::parse_target(entry).dir_name == target; });
}

Result<bool> prune_empty_dirs(const stdfs::path& start, const stdfs::path& root) {
  for (stdfs::path current = start; paths::lies_within(current, root); current = current.parent_path()) {
    KIVO_TRY(platform::fs::EmptyDirRemoval removal, platform::fs::remove_empty_dir(current));
    if (removal == platform::fs::EmptyDirRemoval::Kept) {
      return false;
    }
    if (current == root) {
      return removal == platform::fs::EmptyDirRemoval::Removed;
    }
  }
  return false;
}

Result<UnlinkedContent> remove_target_outputs(const config::ProjectContext& context, std::string_view target,
                                              const stdfs::path& target_dir, lock::LockFile& lock) {
  KIVO_TRY(auto outputs, checked_outputs(context.project_root, target, recorded_outputs(lock, target)));
  UnlinkedContent content;
  std::vector<lock::OutputIdentity> forgotten;
  forgotten.reserve(outputs.size());
  const lock::LockOutputIndex recorded = lock::build_output_index(lock);
  for (const auto& [dest, path] : outputs) {
    std::error_code ec;
    const platform::fs::EntryStat entry = platform::fs::lstat_entry(path, ec);
    if (ec) {
      return error::io_error(ec);
    }
    forgotten.emplace_back(std::string(target), dest);
    if (entry.kind == platform::fs::EntryKind::missing) {
      ++content.removed_outputs;
      continue;
    }
    // What the user changed in a copy is theirs: it stays, unmanaged.
    if (::kivo::target::holds_local_edits(path, recorded.installed_checksums(target, dest))) {
      ::kivo::target::kept_edited_copy(target, dest, content.diagnostics);
      continue;
    }
    if (Result<void> gone = platform::fs::remove_path(path); !gone) {
      return error::generic_io(std::move(gone).error());
    }
    if (Result<bool> pruned = prune_empty_dirs(path.parent_path(), target_dir); !pruned) {
      return error::generic_io(std::move(pruned).error());
    }
    ++content.removed_outputs;
  }
  lock.remove_outputs(forgotten);
  take_back_entries(context, target, lock, content.diagnostics);
  return content;
}

Result<UnlinkOutcome> unlink_target(const config::ProjectContext& context, const std::string& target) {
  const stdfs::path& root = context.project_root;
  if (Result<void> made = platform::fs::create_dirs(paths::StoreLayout(root).root(), "create directory"); !made) {
    return error::generic_io(std::move(made).error());
  }
  KIVO_TRY(fs::FileLock held, lock_project(root));
  KIVO_TRY(config::Config config, config::load_config(root));
  KIVO_TRY(lock::LockFile lock, lock::load(root));

  UnlinkOutcome outcome;
  config::Settings& settings = config.settings;
  if (settings.managed_root && config::parse_target(*settings.managed_root).dir_name == target) {
    settings.managed_root.reset();
    outcome.settings_updated = true;
  }
  if (settings.targets) {
    const std::size_t before = settings.targets->size();
    drop_target_entries(*settings.targets, target);
    outcome.settings_updated = outcome.settings_updated || settings.targets->size() != before;
    if (settings.targets->empty()) {
      settings.targets.reset();
    }
  }
  // An unlink stopped after saving the manifest left the lock recording
  // the target's outputs: this one finishes it.
  const std::vector<std::string> targets = config::effective_targets(settings);
  const bool stranded = std::find(targets.begin(), targets.end(), target) == targets.end() &&
                        (!recorded_outputs(lock, target).empty() || lock.config_entries.contains(target));
  if (!outcome.settings_updated && !stranded) {
    // One stopped between the lock and `native-agents.json` left the
    // second naming the target's files; the lock says what is there.
    const stdfs::path agents_manifest = paths::StoreLayout(root).native_agents();
    if (platform::fs::exists_here(agents_manifest)) {
      std::ignore = compiler::native_agents::write_manifest(root, lock);
    }
    return outcome;
  }
  outcome.managed = true;

  // A sync killed after its journal may have written store outputs its
  // lock does not record yet. Adopt them before writing the lock: a lock
  // written past them makes every later sync halt on the journal.
  KIVO_TRY(std::uint64_t recovered, recovery::recover(root, lock));

  const stdfs::path target_dir = root / target;
  const bool had_dir = !is_missing(target_dir);
  KIVO_TRY(UnlinkedContent content, remove_target_outputs(context, target, target_dir, lock));
  outcome.removed_outputs = content.removed_outputs;
  outcome.diagnostics = std::move(content.diagnostics);
  if (recovered > 0) {
    recovery::warn_recovered(outcome.diagnostics, recovered);
  }
  KIVO_TRY_VOID(prune_empty_dirs(target_dir, target_dir));
  outcome.removed_dir = had_dir && is_missing(target_dir);

  if (outcome.settings_updated) {
    KIVO_TRY_VOID(config::save_config(root, config, outcome.diagnostics));
  }
  platform::crash_point("manifest-saved");
  // After the manifest: `native-agents.json` must stop naming the native
  // agent files just deleted.
  KIVO_TRY_VOID(write_lock_back(root, lock, outcome.diagnostics));
  return outcome;
}

}  // namespace kivo::sync
