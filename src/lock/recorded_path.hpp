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
};

struct RecordedPathError {
  RecordedPathRefusal kind = RecordedPathRefusal::AbsoluteRoot;
  std::string target_root;
  std::string dest_path;
  // Where the output's folder resolves to (`OutsideProject` only).
  std::filesystem::path resolved;
  std::filesystem::path project_root;

  std::string message() const;
};

// The path of the output (`target_root`, `dest_path`) under `project_root`,
// once it is safe to write, delete or read there: the root is relative and
// has no "..", and the output's parent folder, resolved as creating it would
// resolve it (links followed, also dangling ones), lies within the project
// root resolved the same way. The last component is never followed, so a
// link standing there is dealt with as the link itself. Run it right before
// the path is used.
Result<std::filesystem::path, RecordedPathError> check_recorded_path(const std::filesystem::path& project_root,
                                                                     std::string_view target_root,
                                                                     const types::DestPath& dest_path);

}  // namespace kivo::lock
