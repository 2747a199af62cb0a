#include "fs/file_lock.hpp"

#include "platform/fs/entry.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivo::fs {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

namespace {

// The lock file, opened close-on-exec so no child started while the lock is
// held keeps it alive.
Result<int> open_lock_file(const std::filesystem::path& path) {
  KIVO_TRY_VOID(platform::fs::create_dirs(path.parent_path(), "create lock directory"));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return error::io_error("open lock file", path, std::error_code(errno, std::generic_category()));
  }
  return fd;
}

// flock, not fcntl record locks: those neither exclude a second handle of
// this process nor survive the close of any other descriptor of the file.
// False when `operation` holds LOCK_NB and the lock is taken.
Result<bool> flock_whole_file(int fd, int operation, const std::filesystem::path& path) {
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK && (operation & LOCK_NB) != 0) {
      return false;
    }
    if (errno != EINTR) {
      return error::io_error("lock file", path, std::error_code(errno, std::generic_category()));
    }
  }
  return true;
}

}  // namespace

Result<FileLock> lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(int fd, open_lock_file(path));
  FileLock lock(fd);
  KIVO_TRY_VOID(flock_whole_file(fd, LOCK_EX, path));
  return lock;
}

Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(int fd, open_lock_file(path));
  FileLock lock(fd);
  KIVO_TRY(bool granted, flock_whole_file(fd, LOCK_EX | LOCK_NB, path));
  if (!granted) {
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(std::move(lock));
}

}  // namespace kivo::fs
