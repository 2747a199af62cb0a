#include "platform/fs/atomic_write.hpp"

#include "platform/crash_point.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/fs/temp.hpp"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kivo::platform::fs {
namespace {

Result<void> fill_and_rename(const TempFile& temp, const std::filesystem::path& target,
                             std::span<const std::string_view> pieces, std::optional<std::filesystem::perms> mode) {
  const std::filesystem::path& path = temp.path.path();
  for (std::string_view bytes : pieces) {
    KIVO_TRY_VOID(write_all(temp.handle, bytes, path));
  }
  if (!FlushBatch::note(temp.handle.get()) && ::fsync(temp.handle.get()) != 0) {
    return error::io_error("flush temporary file", path, error::last_os_error());
  }
  std::optional<std::uint32_t> bits;
  if (mode) {
    bits = static_cast<std::uint32_t>(*mode) & 0777;
  } else {
    std::error_code ec;
    EntryStat old = lstat_entry(target, ec);
    if (!ec && old.kind == EntryKind::regular) {
      bits = old.mode & 0777;
    }
  }
  if (bits && ::fchmod(temp.handle.get(), static_cast<mode_t>(*bits)) != 0) {
    return error::io_error("set file mode", path, error::last_os_error());
  }
  crash_point("temp-written");
  // The handle stays open across the rename and closes afterwards.
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return error::io_error("rename temporary file", target, error::last_os_error());
  }
  return {};
}

Result<void> write_through_temporary(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                                     std::optional<std::filesystem::perms> mode) {
  std::filesystem::path parent = target.parent_path();
  KIVO_TRY_VOID(create_dirs(parent, "create parent directory"));
  KIVO_TRY(TempFile temp, create_temp_file(parent.empty() ? std::filesystem::path(".") : parent));
  KIVO_TRY_VOID(fill_and_rename(temp, target, pieces, mode));
  temp.path.commit();
  return {};
}

// Whether the file at `target` holds exactly `bytes`, compared piece by
// piece: a large file is not read into memory whole. A file that cannot be
// read counts as different.
bool holds_exactly(const std::filesystem::path& target, std::string_view bytes) {
  Result<OpenedFile> file = open_regular(target);
  if (!file) {
    return false;
  }
  std::vector<char> buffer(std::min<std::size_t>(bytes.size() + 1, 64 * 1024));
  for (;;) {
    Result<std::size_t> n = read_some(file->handle, buffer.data(), buffer.size(), target);
    if (!n) {
      return false;
    }
    if (*n == 0) {
      return bytes.empty();
    }
    if (*n > bytes.size() || std::string_view(buffer.data(), *n) != bytes.substr(0, *n)) {
      return false;
    }
    bytes.remove_prefix(*n);
  }
}

}  // namespace

Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<std::filesystem::perms> mode) {
  return write_through_temporary(target, std::span<const std::string_view>(&bytes, 1), mode);
}

Result<void> atomic_write_pieces(const std::filesystem::path& target, std::span<const std::string_view> pieces) {
  return write_through_temporary(target, pieces, std::nullopt);
}

Result<bool> write_if_changed(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  EntryStat old = lstat_entry(target, ec);
  if (!ec && old.kind == EntryKind::regular && old.size == bytes.size() && holds_exactly(target, bytes)) {
    return false;
  }
  KIVO_TRY_VOID(atomic_write(target, bytes));
  return true;
}

}  // namespace kivo::platform::fs
