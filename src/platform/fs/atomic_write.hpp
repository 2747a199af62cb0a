#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/temp.hpp"

// The program's one way of writing a file, named for the `fs` module whose
// face it is; it lives beside the file-system primitives, which copy through
// it (`platform::fs::copy_file`) and which it is built from.
namespace kivo::fs {

// Writes `bytes` to `target` through a new temporary file beside it, flushed
// to disk and renamed over the target: a reader sees the old content or the
// new, never a part. Missing parent folders are created. The file gets
// `mode` when given, else the mode of the regular file it replaces, else
// the default under the umask. On failure the temporary file is gone and
// the target untouched.
Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<std::filesystem::perms> mode = std::nullopt);

// The same, the file's bytes given as pieces written one after another.
Result<void> atomic_write_pieces(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                                 std::optional<std::filesystem::perms> mode = std::nullopt);

// The writer of `atomic_write`, fed piece by piece: a new temporary file
// beside the target, flushed and moved over it by `commit`. Dropped without
// a commit, the temporary file is removed and the target left as it was.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> open(const std::filesystem::path& target);
  Result<void> write(std::string_view bytes);
  // The mode as `atomic_write` sets it, the flush, the rename.
  Result<void> commit(std::optional<std::filesystem::perms> mode = std::nullopt);

 private:
  AtomicFileWriter(std::filesystem::path target, platform::fs::TempFile temp)
      : m_target(std::move(target)), m_temp(std::move(temp)) {}

  std::filesystem::path m_target;
  platform::fs::TempFile m_temp;
};

// Whether the regular file at a path (not a link) holds exactly the bytes
// fed to it, read piece by piece beside them: a large file is never held
// whole. A file that cannot be read counts as different.
class SameBytes {
 public:
  explicit SameBytes(const std::filesystem::path& target);
  void feed(std::string_view bytes);
  // True when the file ends where the bytes fed end.
  bool same();

 private:
  std::filesystem::path m_path;
  std::optional<platform::fs::OpenedFile> m_file;
  std::vector<char> m_buffer;
  bool m_same = false;
};

// Writes only when `target` is not a regular file holding exactly `bytes`;
// an unchanged file keeps its time stamps. True when it wrote.
Result<bool> write_if_changed(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kivo::fs
