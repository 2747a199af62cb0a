#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "config/manifest_files.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "sync/prepared.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"

namespace kivo::sync {

// Whether an `upgrade --bump` changed a constraint: some upsert's version
// differs from its previous one (two absent versions are equal, absent and
// present differ).
bool bump_changed_constraint(const SyncRequest& request, const std::vector<UpsertOutcome>& upserts);

// The one place a sync writes the manifests. A dry run writes nothing;
// `SetOverride` writes `kivo.local.toml`; any other change, and a bump that
// changed a constraint, write `kivo.toml` (also when the change left the
// record as it was); otherwise nothing is written. The warning of what the
// rewrite drops goes to `diagnostics`. Returns what was replaced, none when
// nothing was written.
Result<std::optional<config::ReplacedManifest>> save_configs(const std::filesystem::path& project_root,
                                                              const PreparedSync& prepared,
                                                              const SyncRequest& request, Diagnostics& diagnostics);

}  // namespace kivo::sync
