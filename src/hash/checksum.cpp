/*
 * Computes one checksum for a file or a whole directory, the latter by hashing a sorted text
 * manifest of its files. A directory walk gathers relative paths and file checksums, taking a
 * digest from the stat index where it can and reading the file otherwise; hash_entries then sorts
 * them and hashes the manifest. The same walk can fill a path tree instead. installed_checksum is
 * stricter: it scans the tree for links and special files before hashing, and turns every failure
 * into no value.
 */
#include "hash/checksum.hpp"

#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"
#include "types/path_text.hpp"

#include <algorithm>

namespace kivo::hash {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;
using platform::fs::TreeBounds;

constexpr const char* k_hash = "hash directory";

// True when `target` is the directory `dir` or one above it: a link there
// is a cycle, refused like the ones a copy meets.
bool loops_back(const std::filesystem::path& target, const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(target, ec)) {
    return false;
  }
  std::filesystem::path here = std::filesystem::canonical(dir, ec);
  if (ec) {
    return false;
  }
  // Compared component by component, so /t/a is above /t/a/b but not above /t/ab. Reaching the end
  // of `target` means that `dir` is the same directory or lies below it.
  return std::mismatch(target.begin(), target.end(), here.begin(), here.end()).first == target.end();
}

class DirWalk {
 public:
  DirWalk(TreeBounds bounds, std::span<const std::string_view> excluded, std::vector<FileEntry>& entries,
          std::vector<std::string>* dirs = nullptr)
      : m_bounds(std::move(bounds)), m_excluded(excluded), m_entries(entries), m_dirs(dirs) {}

  Result<void> walk(const std::filesystem::path& dir, const std::string& prefix, bool top) {
    KIVO_TRY(std::vector<platform::fs::ListedEntry> listed, platform::fs::list_dir_entries(dir));
    for (const platform::fs::ListedEntry& item : listed) {
      const std::string& name = item.name;
      // Tested before the name and kind checks, so an excluded entry cannot make the walk fail by
      // either.
      if (top && std::find(m_excluded.begin(), m_excluded.end(), name) != m_excluded.end()) {
        continue;
      }
      // A line break in a name would split its manifest line in two.
      if (platform::fs::has_line_break(name)) {
        return platform::fs::unsupported_entry(k_hash, dir / name);
      }
      std::string relative = platform::fs::join_rel(prefix, name);
      if (item.error || item.stat.kind == EntryKind::missing) {
        return platform::fs::listed_stat(item, dir / name).error();
      }
      const EntryStat& entry = item.stat;
      // A file the stat index knows needs no path of its own.
      if (entry.kind == EntryKind::regular) {
        if (std::optional<Digest> known = known_digest(entry)) {
          m_entries.emplace_back(std::move(relative), checksum_text(*known));
          continue;
        }
      }
      std::filesystem::path path = dir / name;
      switch (entry.kind) {
        case EntryKind::directory:
          // Recorded before the descent, so a directory precedes those inside it.
          if (m_dirs != nullptr) {
            m_dirs->push_back(relative);
          }
          KIVO_TRY_VOID(walk(path, relative, false));
          break;
        case EntryKind::link: {
          if (refused_link(path, dir)) {
            return platform::fs::unsupported_entry(k_hash, path);
          }
          // A dangling link, or one to another directory, fails its read here.
          KIVO_TRY(std::string checksum, hash_file(path));
          // The link's own path is stored with the checksum of the file it leads to. `entry`
          // describes the link itself, so the file was hashed by path alone, which looks up the
          // target's stat.
          m_entries.emplace_back(std::move(relative), std::move(checksum));
          break;
        }
        case EntryKind::regular: {
          KIVO_TRY(std::string checksum, hash_file(path, entry));
          m_entries.emplace_back(std::move(relative), std::move(checksum));
          break;
        }
        default:
          return platform::fs::unsupported_entry(k_hash, path);
      }
    }
    return {};
  }

 private:
  // A link that leaves the tree, or one that loops back to where it stands.
  bool refused_link(const std::filesystem::path& link, const std::filesystem::path& dir) const {
    TreeBounds::Followed followed = m_bounds.follow(link);
    return followed.where == TreeBounds::Where::outside ||
           (followed.where == TreeBounds::Where::inside && loops_back(followed.target, dir));
  }

  TreeBounds m_bounds;
  std::span<const std::string_view> m_excluded;
  std::vector<FileEntry>& m_entries;
  std::vector<std::string>* m_dirs;
};

// Each stored checksum carries its own prefix, so a line reads "a.txt:sha256:" followed by 64
// hexadecimal digits. An empty list gives the checksum of an empty text, not a failure.
Result<std::string> manifest_checksum(const std::vector<const FileEntry*>& sorted) {
  std::string manifest;
  for (const FileEntry* entry : sorted) {
    manifest.append(entry->first);
    manifest.push_back(':');
    manifest.append(entry->second);
    manifest.push_back('\n');
  }
  return sha256_hex(manifest);
}

// The walks report every failure in the plain I/O form; the texts of our
// own refusals stay.
template <class T>
Result<T> plain_failure(Result<T> done) {
  if (!done) {
    return error::plain_io_error(done.error());
  }
  return done;
}

}  // namespace

Result<std::string> hash_path(const std::filesystem::path& path, types::ItemKind kind) {
  switch (kind) {
    case types::ItemKind::Skill:
    case types::ItemKind::Hook:
    case types::ItemKind::BootstrapDoc:
      return hash_dir(path, {});
    case types::ItemKind::Agent:
    case types::ItemKind::McpServer:
      break;
  }
  // A kind without a case in the switch would also end up here and be read as a single file.
  return plain_failure(hash_file(path));
}

Result<std::string> hash_dir(const std::filesystem::path& dir, std::span<const std::string_view> excluded) {
  std::vector<FileEntry> entries;
  // With `root` and `dir` the same, the walk starts at the top level, where the exclusions apply.
  // Its failures are already in the plain form, so only those of hash_entries are converted below.
  KIVO_TRY_VOID(hash_dir_walk(dir, dir, entries, excluded));
  return plain_failure(hash_entries(std::move(entries)));
}

Result<std::string> hash_entries(std::vector<FileEntry> entries) {
  // Sorting pointers avoids moving the string pairs; `entries` must not change while they are in
  // use. Whole paths are compared, so "a.txt" comes before "a/b" ('.' is below '/') whatever order
  // the walk met them in. Repeated paths are kept, in the order given.
  std::vector<const FileEntry*> sorted;
  sorted.reserve(entries.size());
  for (const FileEntry& entry : entries) {
    sorted.push_back(&entry);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FileEntry* a, const FileEntry* b) { return a->first < b->first; });
  return manifest_checksum(sorted);
}

Result<std::string> hash_entries(const platform::fs::PathTree& tree) {
  std::vector<FileEntry> entries;
  for (const auto& [path, checksum] : tree) {
    if (checksum) {
      entries.emplace_back(path, *checksum);
    }
  }
  return hash_entries(std::move(entries));
}

namespace {

// The walk below `dir` with its prefix relative to `root`; nothing to walk
// when `dir` lies in an excluded top-level entry.
Result<void> walk_below(const std::filesystem::path& root, const std::filesystem::path& dir,
                        std::span<const std::string_view> excluded, std::vector<FileEntry>& entries,
                        std::vector<std::string>* dirs) {
  // Worked out from the text of the paths alone, so both must be spelled alike. With root /r and
  // dir /r/a/b it is a/b: excluding "a" leaves nothing to walk, otherwise a file c in `dir` is
  // recorded as a/b/c.
  std::filesystem::path below = platform::fs::normalize_lexically(dir.lexically_relative(root));
  std::string prefix;
  bool top = below.empty() || below == ".";
  if (!top) {
    // Below the root every entry shares the first component of `dir`.
    if (std::find(excluded.begin(), excluded.end(), below.begin()->string()) != excluded.end()) {
      return {};
    }
    prefix = types::to_slash_text(below);
  }
  // The bounds come from `root`, not `dir`, so a link may lead from `dir` to a file elsewhere
  // under `root`.
  DirWalk walk(TreeBounds::deferred(root), excluded, entries, dirs);
  return plain_failure(walk.walk(dir, prefix, top));
}

}  // namespace

Result<void> hash_dir_walk(const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::vector<FileEntry>& entries, std::span<const std::string_view> excluded) {
  // Entries are appended as the walk goes, so a failure can leave the ones found before it in
  // `entries`.
  return walk_below(root, dir, excluded, entries, nullptr);
}

Result<void> hash_tree_walk(const std::filesystem::path& root, const std::filesystem::path& dir,
                            platform::fs::PathTree& tree, std::span<const std::string_view> excluded) {
  // Gathered apart from `tree`, which therefore stays as it was when the walk fails.
  std::vector<FileEntry> files;
  std::vector<std::string> dirs;
  KIVO_TRY_VOID(walk_below(root, dir, excluded, files, &dirs));
  for (const std::string& relative : dirs) {
    platform::fs::path_tree_insert(tree, relative, std::nullopt);
  }
  for (FileEntry& file : files) {
    platform::fs::path_tree_insert(tree, file.first, std::move(file.second));
  }
  return {};
}

std::optional<std::string> installed_checksum(const std::filesystem::path& path) {
  std::error_code ec;
  EntryStat entry = platform::fs::lstat_entry(path, ec);
  if (ec) {
    return std::nullopt;
  }
  // The scan has to come before the hashing: hash_dir follows links to files inside the tree, and
  // would give a checksum where none is wanted here.
  if (entry.kind == EntryKind::directory && !scan_dir(path)) {
    return std::nullopt;
  }
  if (entry.kind != EntryKind::directory && entry.kind != EntryKind::regular) {
    return std::nullopt;
  }
  Result<std::string> checksum = entry.kind == EntryKind::directory ? hash_dir(path, {}) : hash_file(path);
  if (!checksum) {
    return std::nullopt;
  }
  return std::move(checksum).value();
}

bool scan_dir(const std::filesystem::path& dir) {
  Result<std::vector<platform::fs::ListedEntry>> listed = platform::fs::list_dir_entries(dir);
  if (!listed) {
    return false;
  }
  for (const platform::fs::ListedEntry& item : *listed) {
    const EntryStat& entry = item.stat;
    if (item.error || entry.kind == EntryKind::missing) {
      return false;
    }
    // A link is listed as a link, not as what it leads to, so it is turned down below and the
    // recursion cannot run in circles.
    if (entry.kind == EntryKind::directory) {
      if (!scan_dir(dir / item.name)) {
        return false;
      }
    } else if (entry.kind != EntryKind::regular) {
      return false;
    }
  }
  return true;
}

}  // namespace kivo::hash
