#include "platform/fs/remove.hpp"

#include "platform/fs/entry.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::platform::fs {
namespace {


// chmod that never acts through a link.
Result<void> chmod_here(const std::filesystem::path& path, std::uint32_t mode) {
  if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) {
    return {};
  }
  std::error_code ec = error::last_os_error();
  if (ec == std::errc::operation_not_supported || ec == std::errc::not_supported) {
    // The C library refuses links here, and older ones anything without
    // /proc: the entry was no link when we looked, so a plain chmod is safe.
    std::error_code stat_error;
    if (lstat_entry(path, stat_error).kind == EntryKind::link) {
      return {};
    }
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0) {
      return {};
    }
    ec = error::last_os_error();
  }
  return error::io_error("clear readonly bit", path, ec);
}

Result<void> make_writable(const std::filesystem::path& path, const EntryStat& entry) {
  std::uint32_t wanted = entry.kind == EntryKind::directory ? (S_IRUSR | S_IWUSR | S_IXUSR) : S_IWUSR;
  if ((entry.mode & wanted) == wanted) {
    return {};
  }
  return chmod_here(path, entry.mode | wanted);
}

}  // namespace

Result<void> clear_readonly_recursive(const std::filesystem::path& path) {
  std::error_code ec;
  EntryStat entry = lstat_entry(path, ec);
  if (ec || entry.kind == EntryKind::missing || entry.kind == EntryKind::link) {
    return {};
  }
  // A directory is opened up before it is listed: without its read and
  // search bits nothing below could be reached.
  KIVO_TRY_VOID(make_writable(path, entry));
  if (entry.kind != EntryKind::directory) {
    return {};
  }
  Result<std::vector<std::string>> names = list_dir(path);
  if (!names) {
    return {};
  }
  for (const std::string& name : *names) {
    KIVO_TRY_VOID(clear_readonly_recursive(path / name));
  }
  return {};
}

Result<void> remove_path(const std::filesystem::path& path) {
  std::error_code ec;
  EntryStat entry = lstat_entry(path, ec);
  if (ec) {
    return error::io_error("read metadata for removal", path, ec);
  }
  if (entry.kind == EntryKind::missing) {
    return {};
  }
  if (entry.kind == EntryKind::directory) {
    KIVO_TRY_VOID(clear_readonly_recursive(path));
    std::filesystem::remove_all(path, ec);
    if (ec) {
      return error::io_error("remove directory", path, ec);
    }
    return {};
  }
  if (entry.kind == EntryKind::regular) {
    KIVO_TRY_VOID(make_writable(path, entry));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return error::io_error("remove file", path, error::last_os_error());
  }
  return {};
}

}  // namespace kivo::platform::fs
