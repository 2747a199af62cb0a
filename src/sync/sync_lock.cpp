#include "sync/sync_lock.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include "paths/store_layout.hpp"

namespace kivo::sync {

Result<fs::FileLock> lock_project(const std::filesystem::path& project_root) {
  std::filesystem::path path = paths::StoreLayout(project_root).sync_lock();
  KIVO_TRY(std::optional<fs::FileLock> free, fs::try_lock_exclusive(path));
  if (free) {
    return std::move(*free);
  }
  // The wait may be long and nothing else is printed while the sync runs,
  // so the user learns here, not from the report, why nothing happens.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(k_sync_lock_wait_line.size()), k_sync_lock_wait_line.data());
  std::fflush(stderr);
  return fs::lock_exclusive(path);
}

}  // namespace kivo::sync
