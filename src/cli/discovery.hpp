#pragma once

#include <filesystem>
#include <optional>

#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli {

// The nearest directory at or above `root` (else the current directory)
// that holds kivo.toml, as a `ProjectContext`. Fails with
// `ConfigError::NoProject` naming the start as given when there is none, and
// refuses a `root` whose last name is a harness output directory.
Result<config::ProjectContext> find_project_root(const std::optional<std::filesystem::path>& root);

// The project's managed root. The manifest's settings are not read yet, so
// it is always the root's `.kivo` directory.
Result<std::filesystem::path> managed_root_dir(const std::filesystem::path& project_root);

}  // namespace kivo::cli
