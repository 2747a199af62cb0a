#pragma once

#include <filesystem>

#include "config/settings.hpp"
#include "error/result.hpp"

namespace kivo::config {

// The project's managed root, from kivo.toml alone: the first configured
// target when `managed_root` is set, else `.agents` when it is a target,
// else `.kivo`. A missing manifest gives `.kivo`; any other load error is
// returned.
Result<std::filesystem::path> managed_root_dir(const std::filesystem::path& project_root);

// The same choice from the project manifest's settings already loaded.
std::filesystem::path managed_root_dir(const std::filesystem::path& project_root, const Settings& settings);

}  // namespace kivo::config
