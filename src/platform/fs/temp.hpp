#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "error/result.hpp"
#include "platform/fs/file.hpp"

namespace kivo::platform::fs {

// A temporary file or directory of this process: removed, with everything
// in it, when dropped, unless `commit()` said it was moved into place or
// handed on. Every staging path goes through one, so no failure leaks it.
class TempPath {
 public:
  TempPath() = default;
  // Takes over `path`, which this process has just made (or is about to).
  explicit TempPath(std::filesystem::path path) : m_path(std::move(path)) {}
  TempPath(TempPath&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  TempPath& operator=(TempPath&& other) noexcept;
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath();

  const std::filesystem::path& path() const { return m_path; }
  // Keeps the path from removal: it is no longer ours to remove.
  void commit() { m_path.clear(); }

 private:
  std::filesystem::path m_path;
};

// A file made new beside the one it will replace: ".tmp" and 6 random
// letters or digits, created exclusively (never an existing file), open
// for writing and closed on exec. The mode is the default one under the
// umask, not the private 0600 of `mkstemp`.
struct TempFile {
  TempPath path;
  FileHandle handle;
};
Result<TempFile> create_temp_file(const std::filesystem::path& dir);

// A new empty file in `dir` named `prefix` and 6 random letters or digits,
// created exclusively and closed again: the name is unique among the
// processes that make their names this way in `dir`. Error: "create file"
// with `dir`.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& dir, std::string_view prefix);

// A new directory with the same kind of name, default mode under the umask.
Result<TempPath> create_temp_dir(const std::filesystem::path& dir);

// The time now by the clock of the file system of `dir` (nanoseconds since
// the epoch): the modification time of a file made there and gone again,
// with the device that file was on.
struct FileSystemTime {
  std::uint64_t device = 0;
  std::int64_t now_ns = 0;
};
Result<FileSystemTime> file_system_now(const std::filesystem::path& dir);

}  // namespace kivo::platform::fs
