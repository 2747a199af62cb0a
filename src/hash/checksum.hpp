#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "platform/fs/path_tree.hpp"
#include "types/item_kind.hpp"

namespace kivo::hash {

// (relative path with '/', checksum text) of one file of a directory.
using FileEntry = std::pair<std::string, std::string>;

// Skills, hooks and bootstrap documents are directories, agents and MCP
// servers single files: the kind alone decides how `path` is hashed. This
// and the two walks below report failures as plain I/O errors (operation
// "I/O operation", path "<unknown>"), refusals keeping their own text.
Result<std::string> hash_path(const std::filesystem::path& path, types::ItemKind kind);

// The directory checksum: the checksum of one line per file, "{path}:{checksum}\n",
// sorted by path bytes. Entries whose first relative component is in
// `excluded` are left out with everything below them. Links are followed
// only to files inside the directory; a link leaving it or pointing back
// at a directory it stands in, a FIFO, socket or device node is refused as
// an unsupported entry, a link to another directory fails its read.
Result<std::string> hash_dir(const std::filesystem::path& dir, std::span<const std::string_view> excluded);

// The checksum of the manifest of `entries` (sorted here, stably, by path).
// Fails only when the crypto library cannot be loaded.
Result<std::string> hash_entries(std::vector<FileEntry> entries);
// The same over the files of a tree; its directories add nothing.
Result<std::string> hash_entries(const platform::fs::PathTree& tree);

// Appends the entries of the files below `dir`, paths relative to `root`
// (`dir` itself or one of its ancestors), as `hash_dir` collects them.
Result<void> hash_dir_walk(const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::vector<FileEntry>& entries, std::span<const std::string_view> excluded);

// The same walk into a tree: every file with its checksum and every
// directory below `dir`, empty ones included, without one, as
// `platform::fs::tree_snapshot` would record a copy of it.
Result<void> hash_tree_walk(const std::filesystem::path& root, const std::filesystem::path& dir,
                            platform::fs::PathTree& tree, std::span<const std::string_view> excluded);

// The checksum of what stands at `path`, or none when none can be taken:
// missing, unreadable, a link, a FIFO, socket or device node, or a
// directory holding anything but real directories and regular files.
std::optional<std::string> installed_checksum(const std::filesystem::path& path);

// True when the tree at `dir` holds only real directories and regular
// files and can be listed throughout.
bool scan_dir(const std::filesystem::path& dir);

}  // namespace kivo::hash
