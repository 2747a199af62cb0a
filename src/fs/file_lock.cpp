#include "fs/file_lock.hpp"

#include "platform/fs/entry.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivo::fs {
namespace {

// The lock file's descriptor, its folders and the file created when missing.
Result<platform::fs::FileHandle> open_lock_file(const std::filesystem::path& path) {
  KIVO_TRY_VOID(platform::fs::create_dirs(path.parent_path(), "create lock directory"));
  platform::fs::FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    return error::io_error("open lock file", path, std::error_code(errno, std::generic_category()));
  }
  return file;
}

}  // namespace

Result<FileLock> lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(platform::fs::FileHandle file, open_lock_file(path));
  int fd = file.get();
  // flock, not fcntl record locks: those neither exclude a second handle of
  // this process nor survive the close of any other descriptor of the file.
  FileLock lock(std::move(file));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return error::io_error("lock file", path, std::error_code(errno, std::generic_category()));
    }
  }
  return lock;
}

Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(platform::fs::FileHandle file, open_lock_file(path));
  int fd = file.get();
  FileLock lock(std::move(file));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::optional<FileLock>();
    }
    if (errno != EINTR) {
      return error::io_error("lock file", path, std::error_code(errno, std::generic_category()));
    }
  }
  return std::optional<FileLock>(std::move(lock));
}

}  // namespace kivo::fs
