/*
 * Checks that `.kivo` and the scratch folders inside it are usable as folders, creating or
 * replacing them where the rules allow. A path is tested in two ways: following links, to learn
 * whether it works as a folder, and without following them, to learn whether the name is taken at
 * all. A link to a folder therefore passes, while a dangling link counts as an obstacle.
 */
#include "sync/store_dirs.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "error/command_hint.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"

namespace kivo::sync {
namespace {

using platform::fs::EntryKind;

struct ScratchDir {
  std::string_view name;
  const char* operation;
  bool created;  // made when missing, not only when broken
};

constexpr std::array<ScratchDir, 2> k_scratch_dirs = {
    ScratchDir{paths::StoreLayout::k_cache_name, "create cache directory", true},
    ScratchDir{paths::StoreLayout::k_staging_name, "create staging directory", false},
};

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return platform::fs::stat_entry(path, ec).kind == EntryKind::directory && !ec;
}

// A path that cannot be examined counts as taken, so a failed lookup is not mistaken for a free
// name.
bool stands_here(const std::filesystem::path& path) {
  std::error_code ec;
  return platform::fs::lstat_entry(path, ec).kind != EntryKind::missing || ec;
}

AppError not_a_folder(const char* operation, const std::filesystem::path& path, std::string detail) {
  return AppError::Io{operation, path, std::make_error_code(std::errc::not_a_directory), std::move(detail)};
}

}  // namespace

Result<void> make_kivo_dir(const std::filesystem::path& project_root) {
  std::filesystem::path dir = paths::StoreLayout(project_root).root();
  constexpr const char* operation = "create kivo directory";
  // An obstacle here is refused whatever the sync mode; this function never removes anything.
  if (stands_here(dir) && !is_folder(dir)) {
    return not_a_folder(operation, dir, "not a folder");
  }
  return platform::fs::create_dirs(dir, operation);
}

Result<void> ready_scratch_dirs(const std::filesystem::path& project_root, SyncMode mode, Diagnostics& diagnostics) {
  const std::filesystem::path store = paths::StoreLayout(project_root).root();
  for (const ScratchDir& scratch : k_scratch_dirs) {
    std::filesystem::path dir = store / scratch.name;
    if (is_folder(dir)) {
      continue;
    }
    if (stands_here(dir)) {
      if (mode != SyncMode::Repair) {
        return not_a_folder(scratch.operation, dir,
                            fmt::format("not a folder; run `{}` to replace it", config::command_hint("kivo repair")));
      }
      // Nothing in a scratch folder outlives a sync: whatever stands there
      // is kivo's own leftover.
      KIVO_TRY_VOID(platform::fs::remove_path(dir));
      // Pushed once the removal has succeeded, so the warning stays even if creating the folder
      // then fails.
      diagnostic::push_warning(diagnostics, "scratch-folder-replaced",
                               fmt::format("replaced {}, which was not a folder", dir.string()));
    } else if (!scratch.created) {
      continue;
    }
    // Reached by a missing cache folder and by either folder whose obstacle was just removed.
    KIVO_TRY_VOID(platform::fs::create_dirs(dir, scratch.operation));
  }
  return {};
}

}  // namespace kivo::sync
