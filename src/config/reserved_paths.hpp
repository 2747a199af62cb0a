#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error/result.hpp"

namespace kivo::config {

// The paths, relative to `skill_dir`, that staging a skill which is the
// package root must leave out: the eight protected names; the local and
// harness folders when `skill_dir` is the project root itself; then each of
// `targets` (joined onto the project root) that lies inside `skill_dir`,
// once as written and once with its links resolved, so a path may appear
// twice. Errors: the generic I/O error when `project_root` or `skill_dir`
// cannot be made canonical.
Result<std::vector<std::filesystem::path>> reserved_project_paths(const std::filesystem::path& project_root,
                                                                  const std::filesystem::path& skill_dir,
                                                                  std::span<const std::string> targets);

}  // namespace kivo::config
