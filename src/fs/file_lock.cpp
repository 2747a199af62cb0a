/*
 * Takes exclusive locks on lock files. Both entry points open or create the file first, then ask
 * the platform for the lock, one waiting and the other not, and move the open handle into the
 * guard that keeps the lock.
 */
#include "fs/file_lock.hpp"

#include "platform/fs/entry.hpp"

namespace kivo::fs {
namespace {

// The lock file's descriptor, its folders and the file created when missing.
Result<platform::fs::FileHandle> open_lock_file(const std::filesystem::path& path) {
  KIVO_TRY_VOID(platform::fs::create_dirs(path.parent_path(), "create lock directory"));
  return platform::fs::open_or_create(path, "open lock file");
}

}  // namespace

Result<FileLock> lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(platform::fs::FileHandle file, open_lock_file(path));
  KIVO_TRY_VOID(platform::fs::lock_exclusive(file, true, path));
  return FileLock(std::move(file));
}

Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(platform::fs::FileHandle file, open_lock_file(path));
  KIVO_TRY(bool locked, platform::fs::lock_exclusive(file, false, path));
  // A lock held elsewhere is no error; the local handle closes the file on return.
  if (!locked) {
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(std::move(file)));
}

}  // namespace kivo::fs
