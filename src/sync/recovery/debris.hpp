#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "error/result.hpp"
#include "sync/sync_action.hpp"

namespace kivo::sync::recovery {

// Whether `name` is what a killed write leaves behind: a temporary file or
// folder (".tmp" and 6 letters or digits) or a swap's backup (".{name}.old").
bool is_temporary_name(std::string_view name);
bool is_crash_debris_name(std::string_view name);

// Removes the crash debris directly in `dir` (links removed as links, never
// followed); a missing folder, or one that is a link, is left alone. With
// `regular_temporaries_only`, only regular files with a temporary's name go.
Result<void> remove_crash_debris_in(const std::filesystem::path& dir, bool regular_temporaries_only = false);

// Removes what a killed sync left in the canonical store before this one
// writes: the debris in ".kivo", in its cache folder and in every folder of
// it that holds one of the outputs of `actions`, and the temporary files of
// a killed manifest save in the project root.
Result<void> remove_crash_debris(const std::filesystem::path& project_root, std::span<const SyncAction> actions);

}  // namespace kivo::sync::recovery
