#pragma once

#include <filesystem>

#include "sync/report.hpp"

// What the commands that end in a sync share beyond the report printer.
namespace kivo::cli::sync_command {

// The exit code of a command whose sync returned `report`: 2 with a
// recovery halt, 1 when a target copy reported errors, else 0. `add`
// cannot halt, but sharing the rule keeps the four commands alike.
int exit_code(const sync::SyncReport& report);

// A path typed on the command line, as it is stored in a manifest: the
// sync reads a relative stored path against the project root, so one typed
// in a sub-folder (`../dir` from `proj/sub`) is re-expressed relative to
// `project_root`, still relative. Absolute paths, and any path typed from
// the project root itself, are kept exactly as typed; so is the path when
// the current directory cannot be read.
std::filesystem::path as_stored_path(const std::filesystem::path& typed, const std::filesystem::path& project_root);

// The same with an explicit current directory.
std::filesystem::path as_stored_path(const std::filesystem::path& typed, const std::filesystem::path& project_root,
                                     const std::filesystem::path& current_dir);

}  // namespace kivo::cli::sync_command
