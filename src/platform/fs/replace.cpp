/*
 * Puts finished content in place by renaming it, and counts each attempt with `note_name_change`
 * so that remembered path lookups are dropped. `install_dir` copies into a temporary sibling and
 * hands it to `replace_with_backup`, which parks the old content under the backup name until the
 * new one has arrived. `publish_cache_dir` parks nothing: an entry that is already there stands,
 * and the latecomer's directory is discarded.
 */
#include "platform/fs/replace.hpp"

#include "platform/crash_point.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/fs/name_changes.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/temp.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

namespace kivo::platform::fs {
namespace {

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  int renamed = ::rename(from.c_str(), to.c_str());
  // Saved at once, because the calls that follow may overwrite `errno`. The change is counted even
  // for a failed rename, while the batch hears only of a successful one.
  int code = errno;
  note_name_change();
  if (renamed != 0) {
    return std::error_code(code, std::generic_category());
  }
  FlushBatch::touch();
  return {};
}

}  // namespace

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  int renamed = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  int code = errno;
  note_name_change();
  if (renamed == 0) {
    FlushBatch::touch();
    return {};
  }
  if (code == EINVAL || code == ENOSYS) {
    return rename_path(from, to);
  }
  return std::error_code(code, std::generic_category());
}

std::filesystem::path backup_path(const std::filesystem::path& destination) {
  std::string name = ".";
  name.append(final_name(destination));
  name.append(".old");
  return parent_or_current(destination) / name;
}

AppError rename_error(const std::filesystem::path& source, std::error_code error) {
  return error::io_error("rename source to destination", source, error);
}

Result<void> replace_with_backup(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::filesystem::path parent = parent_or_current(destination);
  KIVO_TRY_VOID(create_dirs(parent, "create generated parent"));

  std::filesystem::path backup = backup_path(destination);
  std::error_code ec;
  // An unreadable status also goes to `remove_path`, which reports the error instead of letting
  // the swap start.
  if (lstat_entry(backup, ec).kind != EntryKind::missing || ec) {
    // Left by an interrupted run. Removed as what it is: a link as a link.
    KIVO_TRY_VOID(remove_path(backup));
  }

  if (!exists_following_links(destination)) {
    // Nothing needs a backup here, and a failed rename leaves `source` in place, unlike the swap
    // below.
    if (std::error_code moved = rename_path(source, destination)) {
      return rename_error(source, moved);
    }
    return {};
  }

  // Done before the first rename, so a failure still leaves the destination under its own name.
  KIVO_TRY_VOID(clear_readonly_recursive(destination));
  if (std::error_code moved = rename_path(destination, backup)) {
    return error::io_error("rename destination to backup", destination, moved);
  }
  crash_point("swap-between-renames");
  if (std::error_code moved = rename_path(source, destination)) {
    // Put the old content back; the new content was ours to dispose of.
    std::ignore = rename_path(backup, destination);
    std::ignore = remove_path(source);
    return rename_error(source, moved);
  }
  crash_point("swap-before-backup-removal");
  std::ignore = remove_path(backup);  // a stale backup is removed by the next replacement
  return {};
}

Result<void> install_dir(const std::filesystem::path& source, const std::filesystem::path& destination) {
  return install_dir(source, destination, {});
}

Result<void> install_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
                         std::span<const std::string_view> excluded, const CopyWatch* watch) {
  std::filesystem::path parent = parent_or_current(destination);
  KIVO_TRY_VOID(create_dirs(parent, "create directory"));
  // Made in the destination's own folder, so the later rename does not have to cross file systems.
  KIVO_TRY(TempPath temporary, create_temp_dir(parent));
  KIVO_TRY_VOID(copy_dir_entries(source, temporary.path(), source, excluded, watch));
  KIVO_TRY_VOID(replace_with_backup(temporary.path(), destination));
  // Told before `commit()`, which clears the path that the watcher is given.
  if (watch != nullptr && watch->moved) {
    watch->moved(temporary.path(), destination);
  }
  temporary.commit();
  return {};
}

Result<bool> publish_cache_dir(const std::filesystem::path& temporary, const std::filesystem::path& entry) {
  if (exists_following_links(entry)) {
    KIVO_TRY_VOID(remove_path(temporary));
    return true;
  }
  KIVO_TRY_VOID(create_dirs(parent_or_current(entry), "create cache parent"));
  std::error_code moved = rename_no_replace(temporary, entry);
  if (!moved) {
    return false;
  }
  // Presence is tested instead of the code, since the fallback rename may report `ENOTEMPTY` where
  // the flagged one gives `EEXIST`. A dangling link at `entry` counts as absent and ends in the
  // error below.
  if (exists_following_links(entry)) {
    // Another process won the race; its entry stands.
    std::ignore = remove_path(temporary);
    return true;
  }
  return error::io_error("publish cache directory", temporary, moved);
}

}  // namespace kivo::platform::fs
