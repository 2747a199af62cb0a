#pragma once

#include <filesystem>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "sync/request.hpp"

namespace kivo::sync {

// Creates `.kivo` under `project_root` when it is missing. Error: anything
// else standing there, named ("create kivo directory").
Result<void> make_kivo_dir(const std::filesystem::path& project_root);

// kivo's own scratch folders `.kivo/cache` (created when missing) and
// `.kivo/staging` (left missing until a package is staged): under
// `Repair` something there that is no folder (a file, a FIFO, a link
// leading nowhere or to no folder) is removed and a folder made in its
// place, with the warning `scratch-folder-replaced`; otherwise it is an
// error naming the path and the repair. Run under the sync lock.
Result<void> ready_scratch_dirs(const std::filesystem::path& project_root, SyncMode mode, Diagnostics& diagnostics);

}  // namespace kivo::sync
