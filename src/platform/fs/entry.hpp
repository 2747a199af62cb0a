#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "error/result.hpp"

namespace kivo::platform::fs {

// How every walk here sorts what it meets. FIFOs, sockets and device nodes
// are `other`: never read, never copied.
enum class EntryKind { missing, directory, regular, link, other };

struct EntryStat {
  EntryKind kind = EntryKind::missing;
  std::uint32_t mode = 0;  // permission bits only (07777)
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Nanoseconds since the epoch, by the file system's clock.
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// What stands at `path` itself (a final link is not followed). `missing`
// for a path that does not exist; other failures come back in `error`.
EntryStat lstat_entry(const std::filesystem::path& path, std::error_code& error);
// The same, following links.
EntryStat stat_entry(const std::filesystem::path& path, std::error_code& error);
// The same of the open file `fd`.
EntryStat fstat_entry(int fd, std::error_code& error);

// Whether anything stands at `path` itself (a link counts, wherever it
// leads) / whether `path` leads to something, links followed. A failure to
// look counts as nothing there.
bool exists_here(const std::filesystem::path& path);
bool exists_following_links(const std::filesystem::path& path);

// `lstat_entry` of an entry a directory listing just named: one that has
// vanished since is the "read metadata" error, as a failed lstat is.
Result<EntryStat> lstat_listed(const std::filesystem::path& path);

// The entry names of `dir` in the order the file system yields them.
Result<std::vector<std::string>> list_dir(const std::filesystem::path& dir);

// An entry of a listed directory and its kind as the directory read gave
// it, without the metadata of a full stat.
struct NamedEntry {
  std::string name;
  EntryKind kind = EntryKind::missing;  // a link as itself
  std::error_code error;                // why its kind could not be read
};

// `list_dir` with each entry's kind: the read's own type (`d_type`), the
// file system asked (links not followed) only when the read gives none, as
// some file systems do. A walk that only sorts entries by kind then makes
// no call per entry.
Result<std::vector<NamedEntry>> list_dir_kinds(const std::filesystem::path& dir);

// The kind of the entry `name` of the open directory `dir_fd` from the type
// `d_type` a directory read gave it, asked of the file system when that is
// DT_UNKNOWN (`missing` when it is gone, other failures in `error`).
EntryKind listed_kind(int dir_fd, const char* name, unsigned char d_type, std::error_code& error);

// An entry of a listed directory and what stood there (links not followed).
struct ListedEntry {
  std::string name;
  EntryStat stat;         // `missing` when it vanished after the listing
  std::error_code error;  // why its metadata could not be read
};

// `list_dir`, each entry looked at through the open directory: a walk
// then has the system resolve the path of each directory once, not the
// full path of every entry in it.
Result<std::vector<ListedEntry>> list_dir_entries(const std::filesystem::path& dir);
// The same for a folder named by its path's text, which a walk builds
// without a path's list of components.
Result<std::vector<ListedEntry>> list_dir_entries(const std::string& dir);

// The metadata of `entry`, listed at `path`, as `lstat_listed` gives it.
Result<EntryStat> listed_stat(const ListedEntry& entry, const std::filesystem::path& path);

// Creates `dir` with every missing ancestor; an existing directory is fine.
Result<void> create_dirs(const std::filesystem::path& dir, const char* operation);

// The I/O error for an entry we refuse to read or copy.
AppError unsupported_entry(const char* operation, const std::filesystem::path& entry);

// Whether a system call takes `path` as it is: a NUL would end it early, so
// the call would name another file. The calls here refuse such a path
// ("Invalid argument").
bool names_whole(const std::filesystem::path& path);
bool names_whole(std::string_view path);

// Whether an entry name holds a line feed or a carriage return. Directory
// checksums list "{path}:{checksum}" lines, so such a name could make one
// tree hash like another: hashing and copying refuse it as an unsupported
// entry.
bool has_line_break(std::string_view name);

// The folder of `path`, the current directory for a bare name.
std::filesystem::path parent_or_current(const std::filesystem::path& path);

// `path`'s final name, ignoring trailing separators.
std::string final_name(const std::filesystem::path& path);

// `path` without "." components, each ".." taking away the component
// before it; a ".." with nothing before it stays in a relative path and
// is dropped after a root. Never touches the disk, so a ".." after a link
// is not the link's parent.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// Links found in a tree are followed only to places inside the tree, and
// never into a directory that is being walked already: a fetched package
// must not pull outside files in, nor loop.
class TreeBounds {
 public:
  // `root` must exist; its canonical form is the bound.
  static Result<TreeBounds> of(const std::filesystem::path& root);
  // The same bound, resolved only when the first link is followed: a walk
  // that meets no link never resolves its root. A root that cannot be
  // resolved then leaves every link broken.
  static TreeBounds deferred(std::filesystem::path root);

  enum class Where { inside, outside, broken };
  struct Followed {
    Where where = Where::broken;
    std::filesystem::path target;  // canonical, when inside
    std::error_code error;         // why it is broken
  };
  Followed follow(const std::filesystem::path& link) const;

  // False when `dir` is the root or a directory above it in the walk (a
  // cycle); otherwise it counts as such until `leave`.
  bool enter(const EntryStat& dir);
  void leave(const EntryStat& dir);

 private:
  // Resolves `m_unresolved` into `m_root` once; false when it cannot be.
  bool resolve(std::error_code& error) const;

  mutable std::string m_root;
  mutable std::filesystem::path m_unresolved;
  std::set<std::pair<std::uint64_t, std::uint64_t>> m_walking;
};

// The '/'-joined relative path of the entry `name` below `prefix` (empty
// at the root), in the form of `types::to_slash_text`: ill-formed UTF-8 in
// the name becomes U+FFFD.
std::string join_rel(std::string_view prefix, std::string_view name);

}  // namespace kivo::platform::fs
