#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "compiler/config_entries/stage.hpp"
#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"

// The check, before a sync writes anything, that the config-entry stage
// will find its ground as it needs it.
namespace kivo::compiler::config_entries {

// Success, or: a hook package load error, unchanged; or one invalid-config
// error listing every problem found, one per line (targets in name order,
// then hooks in list order). `force` lets an unmanaged hook directory in a
// target pass. Warnings go to `diagnostics`. Writes nothing.
Result<void> preflight(const config::ProjectContext& context, const SyncStateView& state, bool force,
                       Diagnostics& diagnostics);

// Walks `path` from `project_root` (the whole path when it lies elsewhere),
// links followed: "destination `{}` must be a directory" for an existing
// component before the last (or the last when `want_directory`) that is
// not a directory, "... must be a file" for a last component that is one.
std::optional<std::string> destination_shape_error(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& path, bool want_directory);

}  // namespace kivo::compiler::config_entries
