#include "hash/tree_snapshot.hpp"

#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::hash {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;

// Where a walk puts what it finds: a snapshot's tree.
struct TreeSink {
  PathTree& tree;
  void folder(std::string relative) { tree.insert_or_assign(std::move(relative), std::nullopt); }
  Result<void> file(std::string relative, const std::string& dir, const std::string& name,
                    const EntryStat& entry) {
    std::string checksum;
    if (std::optional<Digest> known = known_digest(entry)) {
      checksum = checksum_text(*known);
    } else {
      KIVO_TRY(checksum, hash_file(std::filesystem::path(dir) / name, entry));
    }
    tree.insert_or_assign(std::move(relative), std::move(checksum));
    return {};
  }
};

// Or each path with its file's digest, none for a folder, in walk order.
struct ListSink {
  std::vector<std::pair<std::string, std::optional<Digest>>>& entries;
  void folder(std::string relative) { entries.emplace_back(std::move(relative), std::nullopt); }
  Result<void> file(std::string relative, const std::string& dir, const std::string& name,
                    const EntryStat& entry) {
    std::optional<Digest> digest = known_digest(entry);
    if (!digest) {
      KIVO_TRY(digest, file_digest(std::filesystem::path(dir) / name, entry));
    }
    entries.emplace_back(std::move(relative), digest);
    return {};
  }
};

// The path text of `name` in `dir`, as the system takes it: a walk joins
// one per folder, on several threads that share the allocator, and a path
// would also split itself into components.
std::string child_of(const std::string& dir, const std::string& name) {
  std::string child;
  child.reserve(dir.size() + 1 + name.size());
  child = dir;
  if (!child.empty() && child.back() != '/') {
    child += '/';
  }
  child += name;
  return child;
}

// False when a link was found: the tree then has no snapshot. The path of
// an entry is built only when it is needed (a folder, a file the stat index
// does not know, an error): on a tree the index knows, that was most of the
// cost.
template <class Sink>
Result<bool> snapshot_into(Sink& sink, const std::string& dir, const std::string& prefix) {
  KIVO_TRY(std::vector<platform::fs::ListedEntry> listed, platform::fs::list_dir_entries(dir));
  for (const platform::fs::ListedEntry& item : listed) {
    const std::string& name = item.name;
    // Its checksum would be ambiguous.
    if (platform::fs::has_line_break(name)) {
      return platform::fs::unsupported_entry("snapshot directory", std::filesystem::path(dir) / name);
    }
    if (item.error || item.stat.kind == EntryKind::missing) {
      return platform::fs::listed_stat(item, std::filesystem::path(dir) / name).error();
    }
    const EntryStat& entry = item.stat;
    switch (entry.kind) {
      case EntryKind::link:
        return false;
      case EntryKind::directory: {
        // The walk adds every folder before what it holds, so no ancestor
        // is ever missing.
        std::string relative = platform::fs::join_rel(prefix, name);
        sink.folder(relative);
        KIVO_TRY(bool plain, snapshot_into(sink, child_of(dir, name), relative));
        if (!plain) {
          return false;
        }
        break;
      }
      case EntryKind::regular:
        KIVO_TRY_VOID(sink.file(platform::fs::join_rel(prefix, name), dir, name, entry));
        break;
      default:
        return platform::fs::unsupported_entry("snapshot directory", std::filesystem::path(dir) / name);
    }
  }
  return true;
}

}  // namespace

Result<std::optional<PathTree>> tree_snapshot(const std::filesystem::path& path) {
  std::error_code ec;
  if (platform::fs::lstat_entry(path, ec).kind != EntryKind::directory || ec) {
    return std::optional<PathTree>{};
  }
  PathTree tree;
  TreeSink sink{tree};
  KIVO_TRY(bool plain, snapshot_into(sink, path.native(), ""));
  if (!plain) {
    return std::optional<PathTree>{};
  }
  return std::optional<PathTree>(std::move(tree));
}

Result<std::optional<Digest>> tree_snapshot_digest(const std::filesystem::path& path) {
  std::error_code ec;
  if (platform::fs::lstat_entry(path, ec).kind != EntryKind::directory || ec) {
    return std::optional<Digest>{};
  }
  std::vector<std::pair<std::string, std::optional<Digest>>> entries;
  ListSink sink{entries};
  KIVO_TRY(bool plain, snapshot_into(sink, path.native(), ""));
  if (!plain) {
    return std::optional<Digest>{};
  }
  // In the order of the tree's paths, as `path_tree_digest` reads them.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  KIVO_TRY(Sha256Stream stream, Sha256Stream::start());
  std::string checksum;
  for (const auto& [relative, digest] : entries) {
    stream.update(relative);
    stream.update(std::string_view(digest ? "\0f" : "\0d", 2));
    if (digest) {
      assign_checksum_text(checksum, *digest);
      stream.update(checksum);
    }
    stream.update("\n");
  }
  return std::optional<Digest>(stream.finish());
}

Result<Digest> path_tree_digest(const PathTree& tree) {
  KIVO_TRY(Sha256Stream stream, Sha256Stream::start());
  // No path holds a NUL or a line break, no checksum text either.
  for (const auto& [path, checksum] : tree) {
    stream.update(path);
    stream.update(std::string_view(checksum ? "\0f" : "\0d", 2));
    if (checksum) {
      stream.update(*checksum);
    }
    stream.update("\n");
  }
  return stream.finish();
}

Result<bool> same_tree(const std::filesystem::path& a, const std::filesystem::path& b) {
  KIVO_TRY(std::optional<PathTree> tree_a, tree_snapshot(a));
  if (!tree_a) {
    return false;
  }
  KIVO_TRY(std::optional<PathTree> tree_b, tree_snapshot(b));
  return tree_b.has_value() && *tree_a == *tree_b;
}

}  // namespace kivo::hash
