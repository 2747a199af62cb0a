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
};

// Opens `path` for reading, following links. Only a regular file opens: a
// directory fails with "is a directory", a FIFO, socket or device node is
// an unsupported entry (it is never opened for real, so it cannot block).
Result<OpenedFile> open_regular(const std::filesystem::path& path);

// The rest of `file`'s content; `path` names it in errors.
Result<std::string> read_all(const OpenedFile& file, const std::filesystem::path& path);

// The whole content of the regular file at `path`.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, read only when `path`
// resolves (links followed) to a place inside `bounds`: a file a package
// links to from elsewhere is refused as an unsupported entry naming `path`;
// a path that resolves nowhere is the system's error.
Result<std::string> read_regular_file_inside(const TreeBounds& bounds, const std::filesystem::path& path);

// Reads up to `capacity` bytes; 0 at the end. Error: "read file" with `path`.
Result<std::size_t> read_some(const FileHandle& file, char* buffer, std::size_t capacity,
                              const std::filesystem::path& path);

// Writes every byte. Error: "write file" with `path`.
Result<void> write_all(const FileHandle& file, std::string_view bytes, const std::filesystem::path& path);

}  // namespace kivo::platform::fs
