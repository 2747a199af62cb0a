#include "sync/save_configs.hpp"

#include <algorithm>

#include "config/manifest_files.hpp"

namespace kivo::sync {

bool bump_changed_constraint(const SyncRequest& request, const std::vector<UpsertOutcome>& upserts) {
  if (!request.upgrade || !request.upgrade->bump) {
    return false;
  }
  return std::any_of(upserts.begin(), upserts.end(),
                     [](const UpsertOutcome& outcome) { return outcome.previous_version != outcome.version; });
}

Result<void> save_configs(const std::filesystem::path& project_root, const PreparedSync& prepared,
                          const SyncRequest& request) {
  if (request.options.diff) {
    return {};
  }
  if (request.mutation && request.mutation->get_if<ConfigMutation::SetOverride>() != nullptr) {
    return config::save_local_config(project_root, prepared.local_config);
  }
  if (!request.mutation && !bump_changed_constraint(request, prepared.upserts)) {
    return {};
  }
  return config::save_config(project_root, prepared.config);
}

}  // namespace kivo::sync
