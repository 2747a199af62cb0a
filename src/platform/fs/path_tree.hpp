#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kivo::platform::fs {

// A directory tree as '/'-joined relative paths, each file with its
// checksum text and each directory (every ancestor of a file included)
// without one. Two trees are the same when they are equal.
using PathTree = std::map<std::string, std::optional<std::string>>;

// Snapshots of real trees (`tree_snapshot`, `same_tree`) hash files and
// live in hash/tree_snapshot.hpp.

// Sets `relative`'s entry, first adding each missing ancestor without a
// checksum. An earlier entry of the same path is replaced.
void path_tree_insert(PathTree& tree, const std::string& relative, std::optional<std::string> checksum);

}  // namespace kivo::platform::fs
