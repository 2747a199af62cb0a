#pragma once

#include <filesystem>

#include "config/settings.hpp"
#include "error/result.hpp"

namespace kivo::config {

// The located project, built once per command and lent to its handler. The
// managed root is checked while the context is built and not kept: later
// stages derive their targets from the settings.
struct ProjectContext {
  // The canonical directory holding kivo.toml, or that directory unchanged
  // when it cannot be canonicalised.
  std::filesystem::path project_root;
  bool halvoran_managed = false;  // HALVORAN_MANAGED is exactly "1"
};

// The context of the directory where kivo.toml was found: its canonical
// form, checked against the managed root its manifest gives
// (`managed_root_dir`, whose load errors are passed on).
Result<ProjectContext> project_context_for_root(const std::filesystem::path& project_root);

// Refuses, with `ConfigError::Invalid`, a managed root, or the store
// ".kivo", that does not lie inside the project root once resolved as the
// file system would reach it (symbolic links followed, "." and ".."
// applied), also when it does not exist yet.
Result<ProjectContext> build_project_context(const std::filesystem::path& project_root,
                                             const std::filesystem::path& managed_root);

// Every target of `settings` is written into by the sync, so none may lead
// out of `project_root` (a `../x`, or a link to elsewhere): the first that
// does is refused with `ConfigError::Invalid`, and so is one that takes more
// links to resolve than the system follows (ELOOP).
Result<void> check_targets_inside(const std::filesystem::path& project_root, const Settings& settings);

}  // namespace kivo::config
