#pragma once

#include <filesystem>
#include <optional>

#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/path_tree.hpp"

namespace kivo::hash {

using platform::fs::PathTree;

// The tree of the real directory at `path`; none when it is not a
// directory or holds a link anywhere. Errors: listing and read failures; a
// FIFO, socket or device node is refused as an unsupported entry.
Result<std::optional<PathTree>> tree_snapshot(const std::filesystem::path& path);

// `path_tree_digest` of the snapshot of `path`, none where that has none,
// the errors the same; the tree itself is not kept.
Result<std::optional<Digest>> tree_snapshot_digest(const std::filesystem::path& path);

// True when both paths have snapshots and they are equal.
Result<bool> same_tree(const std::filesystem::path& a, const std::filesystem::path& b);

// One digest of a whole tree, so that two trees are told apart by their
// digests as by comparing them: every entry by its path, a file with its
// checksum, a directory as one. Fails only when the crypto library cannot
// be loaded.
Result<Digest> path_tree_digest(const PathTree& tree);

}  // namespace kivo::hash

// Their names beside the tree type: taking a snapshot hashes every file, so
// the bodies sit above the file-system layer, in hash.
namespace kivo::platform::fs {
using hash::same_tree;
using hash::tree_snapshot;
}  // namespace kivo::platform::fs
