#include "hash/tree_snapshot.hpp"

#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::hash {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;

// False when a link was found: the tree then has no snapshot. The path of
// an entry is built only when it is needed (a folder, a file the stat index
// does not know, an error): on a tree the index knows, that was most of the
// cost.
Result<bool> snapshot_into(PathTree& tree, const std::filesystem::path& dir, const std::string& prefix) {
  KIVO_TRY(std::vector<platform::fs::ListedEntry> listed, platform::fs::list_dir_entries(dir));
  for (const platform::fs::ListedEntry& item : listed) {
    const std::string& name = item.name;
    // Its checksum would be ambiguous.
    if (platform::fs::has_line_break(name)) {
      return platform::fs::unsupported_entry("snapshot directory", dir / name);
    }
    if (item.error || item.stat.kind == EntryKind::missing) {
      return platform::fs::listed_stat(item, dir / name).error();
    }
    const EntryStat& entry = item.stat;
    switch (entry.kind) {
      case EntryKind::link:
        return false;
      case EntryKind::directory: {
        // The walk adds every folder before what it holds, so no ancestor
        // is ever missing.
        std::string relative = platform::fs::join_rel(prefix, name);
        tree.insert_or_assign(relative, std::nullopt);
        KIVO_TRY(bool plain, snapshot_into(tree, dir / name, relative));
        if (!plain) {
          return false;
        }
        break;
      }
      case EntryKind::regular: {
        std::string checksum;
        if (std::optional<Digest> known = known_digest(entry)) {
          checksum = checksum_text(*known);
        } else {
          KIVO_TRY(checksum, hash_file(dir / name, entry));
        }
        tree.insert_or_assign(platform::fs::join_rel(prefix, name), std::move(checksum));
        break;
      }
      default:
        return platform::fs::unsupported_entry("snapshot directory", dir / name);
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
  KIVO_TRY(bool plain, snapshot_into(tree, path, ""));
  if (!plain) {
    return std::optional<PathTree>{};
  }
  return std::optional<PathTree>(std::move(tree));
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
