#pragma once

#include <filesystem>
#include <optional>

#include "error/result.hpp"
#include "platform/fs/file.hpp"

namespace kivo::fs {

// An exclusive lock on a lock file, held while the guard lives; dropping it
// closes the file, which releases the lock. Other processes and other
// guards of this process alike wait for it, so never take the same lock
// twice.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept = default;

 private:
  friend Result<FileLock> lock_exclusive(const std::filesystem::path& path);
  friend Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path);
  explicit FileLock(platform::fs::FileHandle file) : m_file(std::move(file)) {}
  platform::fs::FileHandle m_file;
};

// Waits, without a time limit, until the lock on the file at `path` is
// granted. Creates missing parent folders and the file (never truncated:
// its content is not ours to touch).
Result<FileLock> lock_exclusive(const std::filesystem::path& path);

// The same lock without waiting: none when another guard, of this process
// or another, holds it. Creates the folders and the file like
// `lock_exclusive`, so a caller can announce the wait and then call it.
Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path);

}  // namespace kivo::fs
