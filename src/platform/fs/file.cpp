/*
 * Opens, reads, writes and locks files through FileHandle, the owner that closes a descriptor. A
 * document read passes through layers: read_document checks UTF-8 on what read_capped_file
 * returns, which opens with open_regular and loops over read_some in read_capped. Type and size
 * are taken from the open descriptor, not from the path, so the file checked is the file read.
 * Refusals carry a detail text, and is_missing_file and plain_system_error rely on that text being
 * empty for plain system failures.
 */
#include "platform/fs/file.hpp"

#include "platform/fs/entry.hpp"
#include "text/unicode.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

namespace kivo::platform::fs {
namespace {

AppError too_large(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Whole mebibytes are shown as such: 16777216 gives "16 MiB", 1000 gives "1000 bytes".
  std::string limit = max_bytes % (1 << 20) == 0 ? std::to_string(max_bytes >> 20) + " MiB"
                                                 : std::to_string(max_bytes) + " bytes";
  return AppError::Io{"read file", path, std::make_error_code(std::errc::file_too_large),
                      "file larger than " + limit + ": " + path.string()};
}

// No size can exceed this value, so the checks against the cap never fire with it.
constexpr std::uint64_t k_no_cap = std::numeric_limits<std::uint64_t>::max();

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // On self-assignment, reset would close the descriptor and release would then return -1, losing
  // the file.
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
    // Forgetting the number keeps the destructor from closing it again, when it may already belong
    // to another open file.
    m_fd = -1;
  }
}

Result<OpenedFile> open_regular(const std::filesystem::path& path, FinalLink link) {
  if (!names_whole(path)) {
    return error::io_error("open file", path, std::make_error_code(std::errc::invalid_argument));
  }
  // O_NONBLOCK keeps a FIFO from waiting for a writer; it changes nothing
  // for regular files.
  const int no_follow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal before
  // the kind check refuses it.
  FileHandle handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
  if (handle.get() < 0) {
    return error::io_error("open file", path, error::last_os_error());
  }
  std::error_code ec;
  // Asked of the descriptor, so the answer holds for the opened file even if the path has been
  // replaced since.
  EntryStat st = fstat_entry(handle.get(), ec);
  if (ec) {
    return error::io_error("read metadata", path, ec);
  }
  if (st.kind == EntryKind::directory) {
    return error::io_error("read file", path, std::make_error_code(std::errc::is_a_directory));
  }
  if (st.kind != EntryKind::regular) {
    return unsupported_entry("read file", path);
  }
  return OpenedFile{std::move(handle), st.mode, st.size, st};
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  KIVO_TRY(OpenedFile file, open_regular(path));
  return read_all(file, path);
}

Result<std::string> read_capped_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Result<OpenedFile> opened = open_regular(path);
  if (!opened) {
    std::error_code ec;
    // Opening a dangling link fails with the same ENOENT as an absent file; lstat tells them
    // apart. If that lookup fails too, its kind is `missing` and the original error is passed on.
    if (is_missing_file(opened.error()) && lstat_entry(path, ec).kind == EntryKind::link) {
      return AppError::Io{"open file", path, std::make_error_code(std::errc::no_such_file_or_directory),
                          "broken symlink: " + path.string()};
    }
    return std::move(opened).error();
  }
  return read_capped(*opened, path, max_bytes);
}

Result<std::string> read_capped(const OpenedFile& file, const std::filesystem::path& path, std::uint64_t max_bytes) {
  // The size is a hint: the file may grow or shrink while it is read.
  if (file.size > max_bytes) {
    return too_large(path, max_bytes);
  }
  // One byte more than the cap tells a file that grew past it.
  const std::uint64_t room = max_bytes == k_no_cap ? k_no_cap : max_bytes + 1;
  std::string bytes;
  // The spare byte lets an unchanged file finish without growing the buffer: 100 bytes get a
  // buffer of 101, one read takes 100, and the next finds the end. It also keeps the buffer
  // non-empty for a reported size of 0, where a read of no capacity would look like the end.
  bytes.resize(static_cast<std::size_t>(std::min(file.size + 1, room)));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      // A full buffer is either past the cap or still below `room`, so the resize below always
      // adds space. With a cap of 10, `room` is 11, and an eleventh byte ends here.
      if (used > max_bytes) {
        return too_large(path, max_bytes);
      }
      bytes.resize(static_cast<std::size_t>(std::min(room, std::uint64_t{used} * 2)));
    }
    KIVO_TRY(std::size_t n, read_some(file.handle, bytes.data() + used, bytes.size() - used, path));
    if (n == 0) {
      break;
    }
    used += n;
  }
  if (used > max_bytes) {
    return too_large(path, max_bytes);
  }
  // Cuts off the part of the buffer that no read filled.
  bytes.resize(used);
  return bytes;
}

Result<std::string> read_document(const std::filesystem::path& path, std::uint64_t max_bytes) {
  KIVO_TRY(std::string bytes, read_capped_file(path, max_bytes));
  if (!text::is_valid_utf8(bytes)) {
    return error::io_error("read file", path, std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return bytes;
}

const std::error_code* plain_system_error(const AppError& error) {
  const auto* io = error.get_if<AppError::Io>();
  // The pointer leads into `error` and is valid only as long as that object is.
  return io != nullptr && io->detail.empty() ? &io->source : nullptr;
}

bool is_missing_file(const AppError& error) {
  const auto* io = error.get_if<AppError::Io>();
  // A broken symlink carries the same error code but has a detail text, which excludes it here.
  return io != nullptr && io->source == std::errc::no_such_file_or_directory && io->detail.empty();
}

namespace {

// Where `path` leads when that is inside `bounds`.
Result<std::filesystem::path> followed_inside(const TreeBounds& bounds, const std::filesystem::path& path) {
  TreeBounds::Followed followed = bounds.follow(path);
  switch (followed.where) {
    case TreeBounds::Where::broken:
      return error::io_error("open file", path, followed.error);
    case TreeBounds::Where::outside:
      return unsupported_entry("read file", path);
    case TreeBounds::Where::inside:
      break;
  }
  return std::move(followed.target);
}

}  // namespace

Result<std::string> read_document_inside(const TreeBounds& bounds, const std::filesystem::path& path,
                                         std::uint64_t max_bytes) {
  // Open what was checked, not the path with its links again.
  KIVO_TRY(std::filesystem::path target, followed_inside(bounds, path));
  // Errors from here on name the resolved target, while those of followed_inside name `path`.
  return read_document(target, max_bytes);
}

Result<std::string> read_all(const OpenedFile& file, const std::filesystem::path& path) {
  return read_capped(file, path, k_no_cap);
}

Result<std::size_t> read_some(const FileHandle& file, char* buffer, std::size_t capacity,
                              const std::filesystem::path& path) {
  for (;;) {
    // May return fewer bytes than asked; callers loop until 0. Only a read interrupted by a signal
    // is repeated.
    ssize_t n = ::read(file.get(), buffer, capacity);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return error::io_error("read file", path, error::last_os_error());
    }
  }
}

Result<void> read_exact_at(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset,
                           const std::filesystem::path& path) {
  while (size > 0) {
    ssize_t n = ::pread(file.get(), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return error::io_error("read file", path, error::last_os_error());
    }
    // The file ended early. Without this check `size` would stop shrinking and the loop would
    // never end.
    if (n == 0) {
      return error::io_error("read file", path, std::make_error_code(std::errc::io_error));
    }
    // All three move together after a short read: if 10 bytes at offset 100 yield 4, the next call
    // asks for 6 at 104.
    buffer += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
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
    // A write may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<FileHandle> create_for_writing(const std::filesystem::path& path, std::uint32_t mode) {
  // `mode` applies only to a file created here; one that already exists is emptied but keeps its
  // permissions.
  FileHandle out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (out.get() < 0) {
    return error::io_error("create file", path, error::last_os_error());
  }
  return out;
}

Result<FileHandle> open_or_create(const std::filesystem::path& path, const char* operation) {
  FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    return error::io_error(operation, path, error::last_os_error());
  }
  return file;
}

// The lock belongs to the open file behind `file`, so the handle must stay open for as long as the
// lock is needed.
Result<bool> lock_exclusive(const FileHandle& file, bool wait, const std::filesystem::path& path) {
  while (::flock(file.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is an expected answer without `wait`, not an error; an interrupted
    // call is tried again.
    if (!wait && errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      return error::io_error("lock file", path, error::last_os_error());
    }
  }
  return true;
}

}  // namespace kivo::platform::fs
