/*
 * Chooses one directory under the project root from the project manifest's settings. The overload
 * that takes only the root loads the manifest and passes its settings to the other, which makes
 * the choice.
 */
#include "config/managed_root.hpp"

#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "paths/store_layout.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kivo::config {

Result<std::filesystem::path> managed_root_dir(const std::filesystem::path& project_root) {
  Result<Config> config = load_config(project_root);
  if (!config) {
    // Only an absent manifest falls back to the default; a broken one must not silently select
    // another root.
    if (is_missing_manifest(config.error())) {
      return paths::StoreLayout(project_root).root();
    }
    return std::move(config).error();
  }
  // The project's own settings only: a checkout's kivo.local.toml cannot
  // move the root this check guards.
  return managed_root_dir(project_root, config->settings);
}

std::filesystem::path managed_root_dir(const std::filesystem::path& project_root, const Settings& settings) {
  std::vector<std::string> targets = effective_targets(settings);
  // The emptiness test keeps `front()` from being called on an empty list.
  if (settings.managed_root && !targets.empty()) {
    return project_root / targets.front();
  }
  if (std::find(targets.begin(), targets.end(), ".agents") != targets.end()) {
    return project_root / ".agents";
  }
  return paths::StoreLayout(project_root).root();
}

}  // namespace kivo::config
