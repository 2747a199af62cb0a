#pragma once

#include <filesystem>
#include <optional>

#include "config/managed_root.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"

namespace kivo::cli {

// The nearest directory at or above `root` (else the current directory)
// that holds kivo.toml, as a `ProjectContext`. Fails with
// `ConfigError::NoProject` naming the start as given when there is none, and
// refuses a `root` whose last name is a harness output directory.
Result<config::ProjectContext> find_project_root(const std::optional<std::filesystem::path>& root);

// The managed root is the manifest's rule and lives with it; the front end
// keeps its name.
using config::managed_root_dir;

}  // namespace kivo::cli
