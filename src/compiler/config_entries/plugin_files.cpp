/*
 * Brings the plugin source files of file-mode hooks into line with the hook packages and keeps the
 * lock's ownership records in step. plan_plugin_files compiles the wanted files of one target and
 * adds them to the shared `planned` set; remove_stale_plugin_files deletes what the loaded lock
 * records beyond that set; write_plugin_files puts the wanted files in place. The set must hold
 * the plans of every target before the removal runs, or files still wanted would count as stale.
 * Claims and user edits are judged against the loaded lock, while new records go into the working
 * lock.
 */
#include "compiler/config_entries/plugin_files.hpp"

#include <fmt/format.h>

#include <span>

#include "compiler/config_entries/resolve/resolve.hpp"
#include "compiler/hooks/fragment.hpp"
#include "error/command_hint.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "lock/output_index.hpp"
#include "lock/record_outputs.hpp"
#include "lock/recorded_path.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "target/local_edits.hpp"
#include "target/registry.hpp"
#include "target/unmanaged.hpp"
#include "types/path_text.hpp"

namespace kivo::compiler::config_entries {
namespace {

// The first output of `lock`, items in lock order, at (`target_root`, `dest_path`).
const types::OutputRecord* first_output_at(const lock::LockFile& lock, std::string_view target_root,
                                           std::string_view dest_path) {
  for (const auto& [key, item] : lock.items) {
    for (const types::OutputRecord& output : item.outputs) {
      if (output.target_root == target_root && types::slash_paths_equal(output.dest_path.str(), dest_path)) {
        return &output;
      }
    }
  }
  return nullptr;
}

// Outputs that are not in the installed state do not claim the path, and the search goes on past
// them, so the installed output of a later item still counts.
bool claimed_installed(const lock::LockFile& lock, std::string_view target_root, std::string_view dest_path) {
  for (const auto& [key, item] : lock.items) {
    for (const types::OutputRecord& output : item.outputs) {
      if (output.state.is_installed() && output.target_root == target_root &&
          types::slash_paths_equal(output.dest_path.str(), dest_path)) {
        return true;
      }
    }
  }
  return false;
}

// The operating system's text of a failure, or the error's own refusal text.
std::string system_text(const AppError& error) {
  const std::error_code* code = platform::fs::plain_system_error(error);
  return code == nullptr ? error.message() : code->message();
}

// The text of a lock error without the "lock error: " of its printed form.
std::string lock_error_text(const AppError& error) {
  if (const auto* lock = error.get_if<AppError::Lock>()) {
    return lock->error.message();
  }
  return error.message();
}

// The place of a recorded or planned file once it is safe to touch, or the refusal.
Result<std::filesystem::path, std::string> checked_place(const std::filesystem::path& project_root,
                                                         std::string_view target_root, std::string_view dest) {
  // `dest` comes from the lock or from an adapter, so its form is checked first and then its place
  // under the project. The error is plain text that callers put straight into a warning.
  auto dest_path = types::DestPath::create(std::string(dest));
  if (!dest_path) {
    return fmt::format("`{}` is not a destination inside `{}`", dest, target_root);
  }
  auto place = lock::check_recorded_path(project_root, target_root, *dest_path);
  if (!place) {
    return place.error().message();
  }
  return std::move(place).value();
}

// Writes `file` into `target`; the failure's text, or none.
std::optional<std::string> place_file(const std::filesystem::path& project_root, std::string_view target,
                                      const FileHookWrite& file) {
  // verdict_for looks at the plainly joined path; the write itself goes to the place checked_place
  // returns, or does not happen.
  auto place = checked_place(project_root, target, file.plugin_path);
  if (!place) {
    return place.error();
  }
  Result<void> done = fs::atomic_write(*place, file.content);
  if (!done) {
    return done.error().message();
  }
  return std::nullopt;
}

// AlreadyInPlace skips the write but the file is still recorded in the working lock. Leave does
// neither.
enum class FileVerdict : std::uint8_t { Write, AlreadyInPlace, Leave };

// Whether a planned file may be written over what stands at `path`.
FileVerdict verdict_for(const std::filesystem::path& path, std::string_view target, const FileHookWrite& file,
                        const lock::LockFile& loaded, bool force, Diagnostics& diagnostics) {
  bool exists = target::path_exists(path);
  if (!exists) {
    return FileVerdict::Write;
  }
  // A failed read decides nothing yet. Equal bytes settle the matter before any claim is looked
  // up, so a file left by an interrupted sync is taken over without a warning, with or without
  // `force`.
  Result<std::string> bytes = platform::fs::read_regular_file(path);
  if (bytes && *bytes == file.content) {
    return FileVerdict::AlreadyInPlace;
  }
  // `exists` is true here, so this holds when `force` is off and no installed output claims the
  // path. Past this point either `force` is on or the path is claimed.
  if (unclaimed_collision(loaded, target, file.plugin_path, exists, force)) {
    target::unmanaged_collision(target, file.plugin_path, target::CollisionAdvice::Sync, diagnostics);
    return FileVerdict::Leave;
  }
  if (force) {
    // A forced write replaces user edits too, but only a path without an installed claim is
    // reported as adopted.
    if (!claimed_installed(loaded, target, file.plugin_path)) {
      target::unmanaged_adopted_diagnostic(target, file.plugin_path, diagnostics);
    }
    return FileVerdict::Write;
  }
  // A claimed path that cannot be read as a regular file has no bytes to compare. The write is
  // tried anyway, and place_file returns the failure text if it does not succeed.
  if (!bytes) {
    return FileVerdict::Write;
  }
  const types::OutputRecord* output = first_output_at(loaded, target, file.plugin_path);
  const std::string* recorded = output == nullptr ? nullptr : output->state.installed_checksum();
  Result<std::string> checksum = hash::sha256_hex(*bytes);
  // Say the lock records checksum A and the planned content hashes to B. A file that hashes to A
  // is as Kivo left it and may be replaced; one that hashes to C was edited and stays. With no
  // recorded checksum, or when hashing fails, the file is treated as edited too.
  if (recorded != nullptr && checksum && *checksum == *recorded) {
    return FileVerdict::Write;
  }
  diagnostic::push_warning(diagnostics, "target-divergent",
                           fmt::format("target `{}` item `{}` was edited after Kivo installed it (preserved local "
                                       "content; run `{}` to reset)",
                                       target, file.plugin_path, config::command_hint("kivo sync --force")));
  return FileVerdict::Leave;
}

}  // namespace

// The copy in the target is hashed first, so a failure there answers false without hashing the
// package. A failure on the package side also gives false, not an error.
bool target_installed(const std::filesystem::path& package_dir, const std::filesystem::path& target_hook_dir) {
  Result<std::string> in_target = hash::hash_dir(target_hook_dir, {});
  if (!in_target) {
    return false;
  }
  Result<std::string> own = hash::hash_dir(package_dir, {});
  return own && *own == *in_target;
}

// Works backwards from the canonical copies, since the lock does not mark plugin files as such.
// For target root `.opencode` the prefix is `hooks/opencode/`; a canonical copy at
// `hooks/opencode/fmt` yields the hook name `fmt`, and if the adapter answers
// `plugins/kivo-fmt.ts`, the item's output at that path is a plugin file. Other outputs of the
// item, such as its hook directory, match no answer and are left out.
RecordedPluginFiles hook_output_paths(const lock::LockFile& lock) {
  RecordedPluginFiles out;
  std::span<const target::HarnessAdapter* const> adapters = target::all_adapters();
  for (const auto& [key, item] : lock.items) {
    if (item.kind != types::ItemKind::Hook) {
      continue;
    }
    for (const types::OutputRecord& output : item.outputs) {
      // Outputs in the store are the canonical copies. They serve as evidence in the inner loop
      // and are not results themselves.
      if (output.target_root == paths::StoreLayout::k_root_name) {
        continue;
      }
      const target::HarnessAdapter* adapter = target::find_adapter(adapters, output.target_root);
      if (adapter == nullptr) {
        continue;
      }
      std::string prefix = fmt::format("hooks/{}/", types::without_leading_dots(output.target_root));
      for (const types::OutputRecord& canonical : item.outputs) {
        const std::string& dest = canonical.dest_path.str();
        if (canonical.target_root != paths::StoreLayout::k_root_name || !dest.starts_with(prefix)) {
          continue;
        }
        std::optional<std::string> plugin = adapter->hook_plugin_path(std::string_view(dest).substr(prefix.size()));
        if (plugin && types::slash_paths_equal(*plugin, output.dest_path.str())) {
          out[output.target_root].insert(output.dest_path.str());
          // One matching canonical copy is proof enough, so the rest of the item's outputs need no
          // look.
          break;
        }
      }
    }
  }
  return out;
}

// The lock is searched only when something exists and `force` is off. Since `force` turns the
// answer to false, a caller that wants to report a forced takeover must test the claim itself, as
// verdict_for does.
bool unclaimed_collision(const lock::LockFile& lock, std::string_view target_root, std::string_view dest_path,
                         bool exists, bool force) {
  return exists && !force && !claimed_installed(lock, target_root, dest_path);
}

// A hook skipped here for whatever reason is missing from `planned` as well. If the loaded lock
// records its plugin file, remove_stale_plugin_files then treats that file as stale.
std::vector<FileHookWrite> plan_plugin_files(const std::filesystem::path& project_root,
                                             const target::HarnessAdapter& adapter,
                                             const std::vector<hooks::HookPackage>& packages, bool dry_run,
                                             PlannedPluginFiles& planned, Diagnostics& diagnostics) {
  std::string target(adapter.target_dir());
  std::vector<FileHookWrite> out;
  for (const hooks::HookPackage* package : resolve::resolve_file_hooks(packages, target, diagnostics)) {
    std::filesystem::path hook_dir = project_root / target / "hooks" / package->name;
    // The fragment is compiled against the hook's directory in the target, so that directory must
    // match the package. A dry run does not ask for this.
    if (!dry_run && !target_installed(package->dir, hook_dir)) {
      diagnostic::push_warning(diagnostics, "hook-not-installed",
                               fmt::format("not emitting hook `{}` for `{}` because `{}` is not installed",
                                           package->name, target, hook_dir.string()));
      continue;
    }
    std::optional<std::string> plugin_path = adapter.hook_plugin_path(package->name);
    if (!plugin_path) {
      diagnostic::push_error(diagnostics, "hook-fragment",
                             fmt::format("target `{}` declares file-mode hooks without a placement path", target));
      continue;
    }
    Result<std::string> content = hooks::compile_plugin_fragment(*package, target, hook_dir);
    if (!content) {
      diagnostic::push_error(diagnostics, "hook-fragment", content.error().message());
      continue;
    }
    // The path is copied into the set before the next statement moves it into the result; in the
    // other order the set would receive a moved-from string.
    planned.emplace(target, *plugin_path);
    out.push_back(FileHookWrite{fmt::format("hooks/{}/{}", types::without_leading_dots(target), package->name),
                                std::move(*plugin_path), std::move(content).value()});
  }
  return out;
}

std::vector<lock::OutputIdentity> remove_stale_plugin_files(const std::filesystem::path& project_root,
                                                            const lock::LockFile& loaded,
                                                            const PlannedPluginFiles& planned, bool force,
                                                            Diagnostics& diagnostics) {
  std::vector<lock::OutputIdentity> removed;
  for (const auto& [target, paths] : hook_output_paths(loaded)) {
    for (const std::string& path : paths) {
      // Planned paths are left to write_plugin_files, which decides for itself whether the file on
      // disk may be replaced.
      if (planned.contains({target, path}) || !loaded.has_output(target, path)) {
        continue;
      }
      // The path is text from the lock, so it is checked before anything on disk is touched. A
      // refused path is not added to `removed`, and the lock keeps its record.
      auto place = checked_place(project_root, target, path);
      if (!place) {
        diagnostic::push_warning(diagnostics, "config-entry-remove",
                                 fmt::format("failed to remove `{}`: {}", (project_root / target / path).string(),
                                             place.error()));
        continue;
      }
      if (!force && target::holds_local_edits(*place, lock::installed_checksums_at(loaded, target, path))) {
        target::kept_edited_copy(target, path, diagnostics);
        // The edited file stays on disk but is reported like a removed one. Its record goes, and
        // from then on the file belongs to the user.
        removed.emplace_back(target, path);
        continue;
      }
      Result<void> done = platform::fs::remove_path(*place);
      // A failed removal also stays out of `removed`; dropping the record would leave a file
      // behind that no item owns.
      if (!done) {
        diagnostic::push_warning(diagnostics, "config-entry-remove",
                                 fmt::format("failed to remove `{}`: {}", place->string(), system_text(done.error())));
        continue;
      }
      removed.emplace_back(target, path);
    }
  }
  return removed;
}

// Each file passes through verdict, checksum, record and write, in that order, and a failure in
// one file moves on to the next. Only files that got through all the steps are in the result.
std::vector<types::NativeOutputRecord> write_plugin_files(
    const std::filesystem::path& project_root, const std::map<std::string, std::vector<FileHookWrite>>& files,
    const surface_ownership::retention::RemovalOutcomes& removals, const lock::LockFile& loaded,
    lock::WorkingLock& working, bool force, Diagnostics& diagnostics) {
  std::vector<types::NativeOutputRecord> written;
  for (const auto& [target, planned] : files) {
    // While old hook entries may still be in the target, none of its new plugin files are written
    // or recorded.
    if (surface_ownership::retention::removal_failed(removals, target, target::ConfigEntrySurface::Hook)) {
      diagnostic::push_info(diagnostics, "config-entry-suppressed",
                            fmt::format("not writing Hook entries to `{}`: prior removal unconfirmed", target));
      continue;
    }
    for (const FileHookWrite& file : planned) {
      std::filesystem::path path = project_root / target / file.plugin_path;
      FileVerdict verdict = verdict_for(path, target, file, loaded, force, diagnostics);
      if (verdict == FileVerdict::Leave) {
        continue;
      }
      // The checksum is of the planned content, not of the disk. For AlreadyInPlace the two are
      // the same bytes, so the record is right in both cases.
      Result<std::string> checksum = hash::sha256_hex(file.content);
      if (!checksum) {
        diagnostic::push_warning(diagnostics, "config-entry-write",
                                 fmt::format("failed to write file hook `{}`: {}", path.string(),
                                             checksum.error().message()));
        continue;
      }
      types::NativeOutputRecord record{file.canonical_dest, target, file.plugin_path, std::move(*checksum)};
      // Recording comes before writing, so that a file whose ownership cannot be recorded is not
      // created. Otherwise the next sync would meet it as an unmanaged file.
      Result<void> recorded = lock::record_native_outputs(working.edit(), std::span(&record, 1));
      if (!recorded) {
        diagnostic::push_warning(diagnostics, "config-entry-write",
                                 fmt::format("not writing file hook `{}` because its ownership cannot be recorded: {}",
                                             path.string(), lock_error_text(recorded.error())));
        continue;
      }
      if (verdict == FileVerdict::Write) {
        if (std::optional<std::string> failure = place_file(project_root, target, file)) {
          // The record stays in the working lock: the next sync finds the
          // path claimed and writes it again.
          diagnostic::push_warning(diagnostics, "config-entry-write",
                                   fmt::format("failed to write file hook `{}`: {}", path.string(), *failure));
          continue;
        }
      }
      written.push_back(std::move(record));
    }
  }
  return written;
}

}  // namespace kivo::compiler::config_entries
