#include "platform/fs/remove.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/flush_batch.hpp"
#include "platform/fs/name_changes.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace kivo::platform::fs {
namespace {

std::error_code os_error(int code) { return std::error_code(code, std::generic_category()); }

// Counts the change when the call that made it returns, whichever way: a
// removal that failed half way has changed names too.
struct NoteChangeOnReturn {
  NoteChangeOnReturn() = default;
  NoteChangeOnReturn(const NoteChangeOnReturn&) = delete;
  NoteChangeOnReturn& operator=(const NoteChangeOnReturn&) = delete;
  ~NoteChangeOnReturn() { note_name_change(); }
};

// chmod that never acts through a link.
Result<void> chmod_here(const std::filesystem::path& path, std::uint32_t mode) {
  // Whether a folder can be searched decides where a path through it
  // resolves.
  NoteChangeOnReturn noted;
  if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) {
    return {};
  }
  std::error_code ec = error::last_os_error();
  if (ec == std::errc::no_such_file_or_directory) {
    return {};  // removed meanwhile by someone else: nothing left to open up
  }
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

struct RemovalDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the entry `name` of the folder `parent` (`shown` in errors). A
// folder is opened without following a link before it is listed, so a
// folder swapped for a link on the way is removed as the link it has
// become. An entry that is gone already (another removal at work) counts
// as removed.
Result<void> remove_tree_at(int parent, const char* name, const std::filesystem::path& shown) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    if (code == ENOENT) {
      return {};
    }
    if (code != ENOTDIR && code != ELOOP) {
      return error::io_error("remove directory", shown, os_error(code));
    }
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
      return error::io_error("remove file", shown, error::last_os_error());
    }
    return {};
  }
  std::unique_ptr<DIR, RemovalDirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int code = errno;
    ::close(fd);
    return error::io_error("remove directory", shown, os_error(code));
  }
  // Listed whole before anything goes: removing while reading leaves it
  // open which entries the listing still yields.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return error::io_error("remove directory", shown, error::last_os_error());
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  int here = ::dirfd(dir.get());
  for (const std::string& child : names) {
    struct stat st {};
    if (::fstatat(here, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      return error::io_error("read metadata for removal", shown / child, error::last_os_error());
    }
    if (S_ISDIR(st.st_mode)) {
      KIVO_TRY_VOID(remove_tree_at(here, child.c_str(), shown / child));
    } else if (::unlinkat(here, child.c_str(), 0) != 0 && errno != ENOENT) {
      return error::io_error("remove file", shown / child, error::last_os_error());
    }
  }
  dir.reset();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return error::io_error("remove directory", shown, error::last_os_error());
  }
  return {};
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
  NoteChangeOnReturn noted;
  FlushBatch::touch();
  if (entry.kind == EntryKind::directory) {
    KIVO_TRY_VOID(clear_readonly_recursive(path));
    return remove_tree_at(AT_FDCWD, path.c_str(), path);
  }
  if (entry.kind == EntryKind::regular) {
    KIVO_TRY_VOID(make_writable(path, entry));
  }
  return remove_file(path, "remove file");
}

Result<void> remove_file(const std::filesystem::path& path, const char* operation) {
  if (::unlink(path.c_str()) == 0) {
    note_name_change();
  } else if (errno != ENOENT) {
    return error::io_error(operation, path, error::last_os_error());
  }
  return {};
}

Result<EmptyDirRemoval> remove_empty_dir(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) == 0) {
    note_name_change();
    return EmptyDirRemoval::Removed;
  }
  std::error_code ec = error::last_os_error();
  if (ec == std::errc::no_such_file_or_directory) {
    return EmptyDirRemoval::Missing;
  }
  if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists || ec == std::errc::not_a_directory) {
    return EmptyDirRemoval::Kept;
  }
  return error::io_error("remove directory", path, ec);
}

}  // namespace kivo::platform::fs
