#pragma once

#include <filesystem>
#include <string_view>

#include "error/result.hpp"
#include "fs/file_lock.hpp"

namespace kivo::sync {

// The one progress line of a sync, on standard error, printed once when
// another process holds the project's sync lock.
inline constexpr std::string_view k_sync_lock_wait_line =
    "  waiting for another kivo process to release .kivo/sync.lock";

// `.kivo/sync.lock` under `project_root`, created when missing and held
// exclusively. Free: taken at once and silently. Held elsewhere: the wait
// is announced, then awaited without a time limit.
Result<fs::FileLock> lock_project(const std::filesystem::path& project_root);

}  // namespace kivo::sync
