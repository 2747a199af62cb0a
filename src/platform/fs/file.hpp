#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::platform::fs {

// The program's one owner of a file descriptor: closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : m_fd(fd) {}
  FileHandle(FileHandle&& other) noexcept : m_fd(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return m_fd; }
  bool is_open() const { return m_fd >= 0; }
  // Hands the descriptor over; the handle then owns nothing.
  int release();
  // Closes the descriptor now.
  void reset();

 private:
  int m_fd = -1;
};

struct OpenedFile {
  FileHandle handle;
  std::uint32_t mode = 0;  // permission bits
  std::uint64_t size = 0;
  EntryStat stat;  // as the file was when opened
};

// Opens `path` for reading, following links. Only a regular file opens: a
// directory fails with "is a directory", a FIFO, socket or device node is
// an unsupported entry (it is never opened for real, so it cannot block).
// With `FinalLink::refuse`, a link standing at `path` itself is not
// followed and fails with the system's error.
enum class FinalLink : std::uint8_t { follow, refuse };
Result<OpenedFile> open_regular(const std::filesystem::path& path, FinalLink link = FinalLink::follow);

// The rest of `file`'s content; `path` names it in errors.
Result<std::string> read_all(const OpenedFile& file, const std::filesystem::path& path);

// The whole content of the regular file at `path`.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// The size cap of `read_document` unless a reader gives its own.
inline constexpr std::uint64_t k_max_document_bytes = std::uint64_t{16} << 20;

// The whole content of a file kivo reads as a document: opened as
// `open_regular` does, so a FIFO or a device is refused without blocking.
// Above `max_bytes` (checked before reading and while reading, as the file
// may grow) it fails with "file larger than N MiB: {path}"; a link that
// leads nowhere fails with "broken symlink: {path}". A missing file is the
// "open file" error with `std::errc::no_such_file_or_directory` (see
// `is_missing_file`).
Result<std::string> read_capped_file(const std::filesystem::path& path,
                                     std::uint64_t max_bytes = k_max_document_bytes);

// The rest of the opened `file` under the cap of `read_capped_file`, for a
// reader that needs the file's mode too; `path` names it in errors.
Result<std::string> read_capped(const OpenedFile& file, const std::filesystem::path& path,
                                std::uint64_t max_bytes = k_max_document_bytes);

// The whole text of a document kivo reads (a manifest, the lock file, a
// Markdown file with front matter): `read_capped_file`, and bytes that are
// not UTF-8 fail with `std::errc::illegal_byte_sequence`.
Result<std::string> read_document(const std::filesystem::path& path, std::uint64_t max_bytes = k_max_document_bytes);

// True for the error of a file that is not there at all; a link that leads
// nowhere is not missing but broken, and fails with a text of its own.
bool is_missing_file(const AppError& error);

// The system error of a plain failure, or null for a refusal with a text of
// our own (not a regular file, too large, a broken link), which callers pass
// on as it is: it names the file.
const std::error_code* plain_system_error(const AppError& error);

// `read_document` of `path`, read only when `path` resolves (links
// followed) to a place inside `bounds`: a file a package links to from
// elsewhere is refused as an unsupported entry naming `path`; a path that
// resolves nowhere is the system's error.
Result<std::string> read_document_inside(const TreeBounds& bounds, const std::filesystem::path& path,
                                         std::uint64_t max_bytes = k_max_document_bytes);

// Reads up to `capacity` bytes; 0 at the end. Error: "read file" with `path`.
Result<std::size_t> read_some(const FileHandle& file, char* buffer, std::size_t capacity,
                              const std::filesystem::path& path);

// Reads exactly `size` bytes from `offset` on, leaving the file's position
// alone. Error: "read file" with `path`; a file that ends sooner is
// `std::errc::io_error`.
Result<void> read_exact_at(const FileHandle& file, char* buffer, std::size_t size, std::uint64_t offset,
                           const std::filesystem::path& path);

// Writes every byte. Error: "write file" with `path`.
Result<void> write_all(const FileHandle& file, std::string_view bytes, const std::filesystem::path& path);

// Opens `path` for writing, created with `mode` under the umask or emptied
// when it is there, never through a link standing at it. Error: "create
// file" with `path`.
Result<FileHandle> create_for_writing(const std::filesystem::path& path, std::uint32_t mode);

// Opens the file at `path` for reading and writing, created with the
// default mode when missing, never emptied. Error: `operation` with `path`.
Result<FileHandle> open_or_create(const std::filesystem::path& path, const char* operation);

// Takes the exclusive `flock` lock of `file`, waiting for it or, without
// `wait`, false when another handle holds it. Error: "lock file" with `path`.
// flock, not fcntl record locks: those neither exclude a second handle of
// this process nor survive the close of any other descriptor of the file.
Result<bool> lock_exclusive(const FileHandle& file, bool wait, const std::filesystem::path& path);

}  // namespace kivo::platform::fs
