#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "types/dest_path.hpp"

namespace kivo::lock {

// Why a recorded output may not be touched: a committed lock is outside input.
enum class RecordedPathRefusal : std::uint8_t {
  // The target root begins with '/', '\' or a drive letter and ':'.
  AbsoluteRoot,
  // The target root has a ".." component ('/' and '\' both separate).
  ParentComponent,
  // The output's folder, links followed, lies outside the project root.
  OutsideProject,
  // It lies inside the project, but outside the target root.
  OutsideTarget,
};

struct RecordedPathError {
  RecordedPathRefusal kind = RecordedPathRefusal::AbsoluteRoot;
  std::string target_root;
  std::string dest_path;
  // Where the output's folder resolves to, and the folder it leaves (the
  // project root or the target root); the two outside kinds only.
  std::filesystem::path resolved;
  std::filesystem::path bound;

  std::string message() const;
};

// The path of the output (`target_root`, `dest_path`) under `project_root`,
// once it is safe to write, delete or read there: the root is relative and
// has no "..", and the path passes `paths::find_escape` within the target
// root (links followed, also dangling ones, except for the last component).
// Run it right before the path is used.
Result<std::filesystem::path, RecordedPathError> check_recorded_path(const std::filesystem::path& project_root,
                                                                     std::string_view target_root,
                                                                     const types::DestPath& dest_path);

}  // namespace kivo::lock
