/*
 * Turns raw stat results and directory reads into the kinds and metadata a tree walk sorts by.
 * Lookups by path go through stat_with; listings go through read_entries, which hands each name to
 * a callback while the directory's descriptor is open, so entries can be looked up relative to it.
 * In lookups by name, ENOENT becomes kind `missing` with no error, and listed_stat turns it back
 * into an error for an entry that had been listed. TreeBounds compares link targets with a
 * canonical root and remembers the directories being walked, so each successful enter needs its
 * leave.
 */
#include "platform/fs/entry.hpp"

#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kivo::platform::fs {
namespace {

// The seconds are widened before the multiplication, so the product is computed in 64 bits: 2 s
// and 5 ns give 2'000'000'005.
std::int64_t nanoseconds_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

EntryStat from_stat(const struct stat& st) {
  EntryStat out;
  if (S_ISDIR(st.st_mode)) {
    out.kind = EntryKind::directory;
  } else if (S_ISREG(st.st_mode)) {
    out.kind = EntryKind::regular;
  } else if (S_ISLNK(st.st_mode)) {
    // `stat` reports what a link leads to, so this kind comes from lookups that do not follow
    // links.
    out.kind = EntryKind::link;
  } else {
    out.kind = EntryKind::other;
  }
  // The mask drops the file type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.mtime_ns = nanoseconds_of(st.st_mtim);
  out.ctime_ns = nanoseconds_of(st.st_ctim);
  return out;
}

// `call` is ::lstat or ::stat, which decides whether a final link is followed. The result has kind
// `missing` both when nothing is there and when the lookup failed, so a caller must read `error`
// to tell them apart.
EntryStat stat_with(int (*call)(const char*, struct stat*), const std::filesystem::path& path,
                    std::error_code& error) {
  error.clear();
  if (!names_whole(path)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return EntryStat{};
  }
  struct stat st {};
  if (call(path.c_str(), &st) != 0) {
    // Only ENOENT counts as absence. A path that runs through a regular file fails with ENOTDIR
    // and is reported as an error.
    if (errno != ENOENT) {
      error = std::error_code(errno, std::generic_category());
    }
    return EntryStat{};
  }
  return from_stat(st);
}

}  // namespace

EntryStat fstat_entry(int fd, std::error_code& error) {
  error.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::error_code(errno, std::generic_category());
    return EntryStat{};
  }
  return from_stat(st);
}

EntryStat lstat_entry(const std::filesystem::path& path, std::error_code& error) {
  return stat_with(::lstat, path, error);
}

EntryStat stat_entry(const std::filesystem::path& path, std::error_code& error) {
  return stat_with(::stat, path, error);
}

bool exists_here(const std::filesystem::path& path) {
  std::error_code error;
  return lstat_entry(path, error).kind != EntryKind::missing && !error;
}

bool exists_following_links(const std::filesystem::path& path) {
  std::error_code error;
  return stat_entry(path, error).kind != EntryKind::missing && !error;
}

Result<EntryStat> lstat_listed(const std::filesystem::path& path) {
  ListedEntry entry;
  // Wrapped as a listed entry without a name, so that listed_stat builds the same error for both
  // ways of looking.
  entry.stat = lstat_entry(path, entry.error);
  return listed_stat(entry, path);
}

namespace {

// An open directory, closed when it goes.
using DirHandle = FileHandle;

// What one read of a directory takes in at most; the size of the buffer
// `opendir` allocates.
constexpr std::size_t k_listing_bytes = 32 * 1024;

// Hands `take` the directory's descriptor and each entry of `dir` but "."
// and ".."; the directory stays open for a look at them. Read straight from
// the descriptor: `opendir` would also look the folder up again and
// allocate a buffer, for every folder of every walk.
template <typename Take>
Result<DirHandle> read_entries(const std::string& dir, Take take) {
  // Cut at a NUL, the path would list a folder above: a walk would enter
  // that one again and again.
  if (!names_whole(std::string_view(dir))) {
    return error::io_error("list directory", dir, std::make_error_code(std::errc::invalid_argument));
  }
  // O_DIRECTORY fails the open on anything but a directory, so getdents64 meets no other file
  // type. There is no O_NOFOLLOW: a link to a directory is listed as that directory.
  DirHandle handle(::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0) {
    return error::io_error("list directory", dir, std::error_code(errno, std::generic_category()));
  }
  // The records are read in place as dirent64, so the buffer must start at that type's alignment.
  alignas(struct dirent64) char buffer[k_listing_bytes];
  for (;;) {
    const ssize_t got = ::getdents64(handle.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return error::io_error("list directory", dir, std::error_code(errno, std::generic_category()));
    }
    // Zero marks the end of the directory; a large one takes several reads to get there.
    if (got == 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      // Records vary in length, so d_reclen leads to the next one. Stepping before the "." check
      // keeps the `continue` below from meeting the same record forever.
      at += entry->d_reclen;
      if (::strcmp(entry->d_name, ".") == 0 || ::strcmp(entry->d_name, "..") == 0) {
        continue;
      }
      // The entry points into `buffer`, which the next read overwrites: `take` must copy what it
      // wants to keep.
      take(handle.get(), *entry);
    }
  }
  // Handed back still open, so a caller can go on using the descriptor for lookups after the last
  // entry.
  return handle;
}

template <typename Take>
Result<DirHandle> read_entries(const std::filesystem::path& dir, Take take) {
  return read_entries(dir.native(), take);
}

// The entry names of `dir` in `names`.
Result<DirHandle> read_names(const std::string& dir, std::vector<std::string>& names) {
  return read_entries(dir, [&](int, const struct dirent64& entry) { names.emplace_back(entry.d_name); });
}

}  // namespace

Result<std::vector<std::string>> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  KIVO_TRY_VOID(read_names(dir.native(), names));
  return names;
}

EntryKind listed_kind(int dir_fd, const char* name, unsigned char d_type, std::error_code& error) {
  error.clear();
  switch (d_type) {
    case DT_DIR:
      return EntryKind::directory;
    case DT_REG:
      return EntryKind::regular;
    case DT_LNK:
      return EntryKind::link;
    // Leaves the switch for the lookup below; the other types are answered without a system call.
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::other;
  }
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      error = std::error_code(errno, std::generic_category());
    }
    // Returned for a vanished entry and for a failed lookup alike; only the latter sets `error`.
    return EntryKind::missing;
  }
  return from_stat(st).kind;
}

Result<std::vector<NamedEntry>> list_dir_kinds(const std::filesystem::path& dir) {
  std::vector<NamedEntry> entries;
  auto take = [&](int fd, const struct dirent64& read) {
    NamedEntry& entry = entries.emplace_back(NamedEntry{read.d_name, {}, {}});
    entry.kind = listed_kind(fd, read.d_name, read.d_type, entry.error);
  };
  KIVO_TRY_VOID(read_entries(dir, take));
  return entries;
}

Result<std::vector<ListedEntry>> list_dir_entries(const std::filesystem::path& dir) {
  return list_dir_entries(dir.native());
}

Result<std::vector<ListedEntry>> list_dir_entries(const std::string& dir) {
  // The names of one folder at a time: a walk lists tens of thousands, on
  // several threads that share the allocator.
  thread_local std::vector<std::string> names;
  // Drops what the previous call on this thread left, moved-from strings or the names of a listing
  // that failed midway, but keeps the capacity.
  names.clear();
  // All names are read before the first lookup. `handle` must live until the loop ends, as fstatat
  // resolves each name against its descriptor.
  KIVO_TRY(DirHandle handle, read_names(dir, names));
  std::vector<ListedEntry> entries;
  entries.reserve(names.size());
  const int fd = handle.get();
  for (std::string& name : names) {
    // The name is moved out of `names`, so the lookup below has to take it from `entry`.
    ListedEntry& entry = entries.emplace_back(ListedEntry{std::move(name), {}, {}});
    struct stat st {};
    if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // When the entry vanished, neither branch runs: the stat keeps its default kind `missing`
      // and the error stays empty.
      entry.stat = from_stat(st);
    } else if (errno != ENOENT) {
      entry.error = std::error_code(errno, std::generic_category());
    }
  }
  // Only an ordinary folder's worth is kept for the next.
  if (names.capacity() > 4096) {
    // clear() would keep the capacity; assigning a new vector gives the storage back.
    names = std::vector<std::string>();
  }
  return entries;
}

Result<EntryStat> listed_stat(const ListedEntry& entry, const std::filesystem::path& path) {
  // A recorded error wins; a vanished entry has none, so ENOENT is supplied for it.
  if (entry.error || entry.stat.kind == EntryKind::missing) {
    return error::io_error("read metadata", path,
                           entry.error ? entry.error : std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return entry.stat;
}

Result<void> create_dirs(const std::filesystem::path& dir, const char* operation) {
  // An empty path, such as the parent_path() of a bare name, leaves nothing to create and counts
  // as success.
  if (dir.empty()) {
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return error::io_error(operation, dir, ec);
  }
  return {};
}

AppError unsupported_entry(const char* operation, const std::filesystem::path& entry) {
  return AppError::Io{operation, entry, std::make_error_code(std::errc::not_supported),
                      "unsupported filesystem entry: " + entry.string()};
}

bool names_whole(const std::filesystem::path& path) { return names_whole(std::string_view(path.native())); }

bool names_whole(std::string_view path) { return path.find('\0') == std::string_view::npos; }

bool has_line_break(std::string_view name) {
  // A plain loop: find_first_of looks each byte up in the set of two.
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; });
}

std::filesystem::path parent_or_current(const std::filesystem::path& path) {
  // "a/b/" names b, whose folder is a.
  std::filesystem::path parent = path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
  // "a/b" gives "a", while "b" and "b/" give an empty parent and so "."; "/" stays "/".
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string final_name(const std::filesystem::path& path) {
  if (path.has_filename()) {
    return path.filename().string();
  }
  // For "a/b/" the parent path is "a/b", whose filename is "b". The root has no name, so "/" gives
  // an empty string.
  return path.parent_path().filename().string();
}

// Works as a stack of components: "a/./b/../../../c" pushes a and b, pops both, keeps the third
// "..", and gives "../c". The same text after a leading "/" gives "/c". When everything cancels,
// as in "a/..", the result is an empty path.
std::filesystem::path normalize_lexically(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> kept;
  for (const std::filesystem::path& part : path.relative_path()) {
    // A trailing separator shows up as an empty last component.
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      // A ".." already kept stands for an unknown folder and cannot be cancelled, so "../.." keeps
      // both.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (path.has_root_directory()) {
        continue;
      }
    }
    kept.push_back(part);
  }
  std::filesystem::path out = path.root_path();
  for (const std::filesystem::path& part : kept) {
    out /= part;
  }
  return out;
}

Result<TreeBounds> TreeBounds::of(const std::filesystem::path& root) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), &::free);
  if (!real) {
    return error::io_error("resolve directory", root, std::error_code(errno, std::generic_category()));
  }
  TreeBounds bounds;
  bounds.m_root = real.get();
  return bounds;
}

TreeBounds TreeBounds::deferred(std::filesystem::path root) {
  TreeBounds bounds;
  bounds.m_unresolved = std::move(root);
  return bounds;
}

// An empty `m_unresolved` marks the root as settled. Although const, the first success writes both
// mutable fields; a failure leaves them as they were, so the next link tries again.
bool TreeBounds::resolve(std::error_code& error) const {
  if (m_unresolved.empty()) {
    return true;
  }
  std::unique_ptr<char, decltype(&::free)> real(::realpath(m_unresolved.c_str(), nullptr), &::free);
  if (!real) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  m_root = real.get();
  m_unresolved.clear();
  return true;
}

TreeBounds::Followed TreeBounds::follow(const std::filesystem::path& link) const {
  // `where` starts as `broken`, so each early return below reports a broken link with its cause.
  Followed out;
  if (!resolve(out.error)) {
    return out;
  }
  std::unique_ptr<char, decltype(&::free)> real(::realpath(link.c_str(), nullptr), &::free);
  if (!real) {
    out.error = std::error_code(errno, std::generic_category());
    return out;
  }
  std::string_view target(real.get());
  // A bare prefix test is not enough: with root "/w/pkg", "/w/pkg/x" is inside but "/w/pkg-old" is
  // not, as the prefix must end at a separator. The root "/" already ends in one, so the character
  // after it is not checked.
  bool inside = target == m_root ||
                (target.size() > m_root.size() && target.substr(0, m_root.size()) == m_root &&
                 (m_root.back() == '/' || target[m_root.size()] == '/'));
  out.where = inside ? Where::inside : Where::outside;
  out.target = std::string(target);
  return out;
}

// Device and inode identify a directory whatever path led to it, so a link back to an ancestor is
// recognised. After false, do not call `leave`: it would erase the entry of the outer walk that is
// still inside.
bool TreeBounds::enter(const EntryStat& dir) { return m_walking.emplace(dir.device, dir.inode).second; }

void TreeBounds::leave(const EntryStat& dir) { m_walking.erase({dir.device, dir.inode}); }

// Only `name` is made valid UTF-8; `prefix` is copied as it is and should come from an earlier
// join. The reserve is an estimate, since a replaced byte can grow to three.
std::string join_rel(std::string_view prefix, std::string_view name) {
  std::string out;
  out.reserve(prefix.size() + 1 + name.size());
  if (!prefix.empty()) {
    out.append(prefix);
    out.push_back('/');
  }
  out.append(text::utf8_lossy(name));
  return out;
}

}  // namespace kivo::platform::fs
