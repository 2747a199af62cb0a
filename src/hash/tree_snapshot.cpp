#include "hash/tree_snapshot.hpp"

#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::hash {
namespace {

using platform::fs::EntryKind;
using platform::fs::EntryStat;

// False when a link was found: the tree then has no snapshot.
Result<bool> snapshot_into(PathTree& tree, const std::filesystem::path& dir, const std::string& prefix) {
  KIVO_TRY(std::vector<platform::fs::ListedEntry> listed, platform::fs::list_dir_entries(dir));
  for (const platform::fs::ListedEntry& item : listed) {
    const std::string& name = item.name;
    std::filesystem::path path = dir / name;
    // Its checksum would be ambiguous.
    if (platform::fs::has_line_break(name)) {
      return platform::fs::unsupported_entry("snapshot directory", path);
    }
    std::string relative = platform::fs::join_rel(prefix, name);
    KIVO_TRY(EntryStat entry, platform::fs::listed_stat(item, path));
    switch (entry.kind) {
      case EntryKind::link:
        return false;
      case EntryKind::directory: {
        platform::fs::path_tree_insert(tree, relative, std::nullopt);
        KIVO_TRY(bool plain, snapshot_into(tree, path, relative));
        if (!plain) {
          return false;
        }
        break;
      }
      case EntryKind::regular: {
        KIVO_TRY(std::string checksum, hash_file(path, entry));
        platform::fs::path_tree_insert(tree, relative, std::move(checksum));
        break;
      }
      default:
        return platform::fs::unsupported_entry("snapshot directory", path);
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
