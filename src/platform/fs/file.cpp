#include "platform/fs/file.hpp"

#include "platform/fs/entry.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::platform::fs {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    m_fd = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() { reset(); }

int FileHandle::release() {
  int fd = m_fd;
  m_fd = -1;
  return fd;
}

void FileHandle::reset() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

Result<OpenedFile> open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from waiting for a writer; it changes nothing
  // for regular files.
  FileHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (handle.get() < 0) {
    return error::io_error("open file", path, error::last_os_error());
  }
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) {
    return error::io_error("read metadata", path, error::last_os_error());
  }
  if (S_ISDIR(st.st_mode)) {
    return error::io_error("read file", path, std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(st.st_mode)) {
    return unsupported_entry("read file", path);
  }
  return OpenedFile{std::move(handle), static_cast<std::uint32_t>(st.st_mode & 07777),
                    static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  KIVO_TRY(OpenedFile file, open_regular(path));
  return read_all(file, path);
}

Result<std::string> read_regular_file_inside(const TreeBounds& bounds, const std::filesystem::path& path) {
  TreeBounds::Followed followed = bounds.follow(path);
  switch (followed.where) {
    case TreeBounds::Where::broken:
      return error::io_error("open file", path, followed.error);
    case TreeBounds::Where::outside:
      return unsupported_entry("read file", path);
    case TreeBounds::Where::inside:
      break;
  }
  // Open what was checked, not the path with its links again.
  return read_regular_file(followed.target);
}

Result<std::string> read_all(const OpenedFile& file, const std::filesystem::path& path) {
  std::string bytes;
  // The size is a hint: the file may grow or shrink while we read.
  bytes.resize(static_cast<std::size_t>(file.size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      bytes.resize(bytes.size() * 2);
    }
    KIVO_TRY(std::size_t n, read_some(file.handle, bytes.data() + used, bytes.size() - used, path));
    if (n == 0) {
      break;
    }
    used += n;
  }
  bytes.resize(used);
  return bytes;
}

Result<std::size_t> read_some(const FileHandle& file, char* buffer, std::size_t capacity,
                              const std::filesystem::path& path) {
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, capacity);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return error::io_error("read file", path, error::last_os_error());
    }
  }
}

Result<void> write_all(const FileHandle& file, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return error::io_error("write file", path, error::last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kivo::platform::fs
