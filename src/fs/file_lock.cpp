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

// The lock file's descriptor, its folders and the file created when missing.
Result<int> open_lock_file(const std::filesystem::path& path) {
  KIVO_TRY_VOID(platform::fs::create_dirs(path.parent_path(), "create lock directory"));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return error::io_error("open lock file", path, std::error_code(errno, std::generic_category()));
  }
  return fd;
}

}  // namespace

Result<FileLock> lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(int fd, open_lock_file(path));
  // flock, not fcntl record locks: those neither exclude a second handle of
  // this process nor survive the close of any other descriptor of the file.
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return error::io_error("lock file", path, std::error_code(errno, std::generic_category()));
    }
  }
  return lock;
}

Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path) {
  KIVO_TRY(int fd, open_lock_file(path));
  FileLock lock(fd);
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
