#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "error/result.hpp"

namespace kivo::platform::fs {

// A directory tree as '/'-joined relative paths, each file with its
// checksum text and each directory (every ancestor of a file included)
// without one. Two trees are the same when they are equal.
using PathTree = std::map<std::string, std::optional<std::string>>;

// Sets `relative`'s entry, first adding each missing ancestor without a
// checksum. An earlier entry of the same path is replaced.
void path_tree_insert(PathTree& tree, const std::string& relative, std::optional<std::string> checksum);

// The tree of the real directory at `path`; none when it is not a
// directory or holds a link anywhere. Errors: listing and read failures; a
// FIFO, socket or device node is refused as an unsupported entry.
Result<std::optional<PathTree>> tree_snapshot(const std::filesystem::path& path);

// True when both paths have snapshots and they are equal.
Result<bool> same_tree(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kivo::platform::fs
