#pragma once

#include <filesystem>

#include "error/result.hpp"

namespace kivo::config {

// The located project, built once per command and lent to its handler.
struct ProjectContext {
  // The canonical directory holding kivo.toml, or that directory unchanged
  // when it cannot be canonicalised.
  std::filesystem::path project_root;
  bool halvoran_managed = false;  // HALVORAN_MANAGED is exactly "1"
};

// The context of the directory where kivo.toml was found: its canonical
// form and its managed root.
Result<ProjectContext> project_context_for_root(const std::filesystem::path& project_root);

// Refuses a managed root that does not lie inside the project root (a
// symbolic link can point it elsewhere) with `ConfigError::Invalid`.
Result<ProjectContext> build_project_context(const std::filesystem::path& project_root,
                                             const std::filesystem::path& managed_root);

}  // namespace kivo::config
