#pragma once

#include <filesystem>
#include <optional>

#include "config/project_context.hpp"
#include "config/settings.hpp"
#include "error/result.hpp"

namespace kivo::cli {

// The nearest directory at or above `root` (else the current directory)
// that holds kivo.toml, as a `ProjectContext`. Fails with
// `ConfigError::NoProject` naming the start as given when there is none, and
// refuses a `root` whose last name is a harness output directory.
Result<config::ProjectContext> find_project_root(const std::optional<std::filesystem::path>& root);

// The project's managed root, from kivo.toml alone: the first configured
// target when `managed_root` is set, else `.agents` when it is a target,
// else `.kivo`. A missing manifest gives `.kivo`; any other load error is
// returned.
Result<std::filesystem::path> managed_root_dir(const std::filesystem::path& project_root);

// The same choice from the project manifest's settings already loaded.
std::filesystem::path managed_root_dir(const std::filesystem::path& project_root, const config::Settings& settings);

}  // namespace kivo::cli
