/*
 * Picks which manifest, if any, a prepared sync rewrites, by testing the cases in a fixed order in
 * which the first match decides.
 */
#include "sync/save_configs.hpp"

#include <algorithm>
#include <utility>

namespace kivo::sync {

bool bump_changed_constraint(const SyncRequest& request, const std::vector<UpsertOutcome>& upserts) {
  if (!request.upgrade || !request.upgrade->bump) {
    return false;
  }
  return std::any_of(upserts.begin(), upserts.end(),
                     [](const UpsertOutcome& outcome) { return outcome.previous_version != outcome.version; });
}

Result<std::optional<config::ReplacedManifest>> save_configs(const std::filesystem::path& project_root,
                                                              const PreparedSync& prepared,
                                                              const SyncRequest& request, Diagnostics& diagnostics) {
  if (request.options.diff) {
    return std::optional<config::ReplacedManifest>();
  }
  // Must come before the general mutation case: an override is a mutation too and would otherwise
  // be written through `save_config`.
  if (request.mutation && request.mutation->get_if<ConfigMutation::SetOverride>() != nullptr) {
    KIVO_TRY(config::ReplacedManifest replaced,
             config::save_local_config(project_root, prepared.local_config, diagnostics));
    return std::optional<config::ReplacedManifest>(std::move(replaced));
  }
  // With a mutation the left side is false, so the bump test is skipped and the config saved.
  // Without one, a single upsert going from 1.2 to 1.3 is enough.
  if (!request.mutation && !bump_changed_constraint(request, prepared.upserts)) {
    return std::optional<config::ReplacedManifest>();
  }
  KIVO_TRY(config::ReplacedManifest replaced, config::save_config(project_root, prepared.config, diagnostics));
  return std::optional<config::ReplacedManifest>(std::move(replaced));
}

}  // namespace kivo::sync
