#pragma once

#include <cstdint>
#include <filesystem>

#include "error/result.hpp"

namespace kivo::platform::fs {

// Removes a file, a link (never its target) or a whole directory tree,
// giving back the owner's write bits first. A missing path is success, and
// so is an entry that another removal takes away meanwhile.
// Errors: "read metadata for removal", "clear readonly bit", "remove file",
// "remove directory", each with the path.
Result<void> remove_path(const std::filesystem::path& path);

// Removes the file or link at `path` (never a directory, never a link's
// target). A missing path is success. Error: `operation` with the path.
Result<void> remove_file(const std::filesystem::path& path, const char* operation);

// What `remove_empty_dir` found at its path.
enum class EmptyDirRemoval : std::uint8_t {
  Removed,  // an empty directory, now gone
  Missing,  // nothing there
  Kept,     // a directory that is not empty, or no directory at all
};

// Removes `path` when it is an empty directory, never following a link.
// Error: "remove directory" with the path, for any other failure.
Result<EmptyDirRemoval> remove_empty_dir(const std::filesystem::path& path);

// Gives the owner write permission on every file of the tree at `path`
// (the root included), and read, write and search permission on every
// directory, so that everything in it can be removed or renamed. Links are
// neither followed nor changed; entries that cannot be read are skipped.
// Error: "clear readonly bit" with the entry that could not be changed.
Result<void> clear_readonly_recursive(const std::filesystem::path& path);

}  // namespace kivo::platform::fs
