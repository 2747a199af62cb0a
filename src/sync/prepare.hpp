#pragma once

#include <optional>

#include "config/project_context.hpp"
#include "error/result.hpp"
#include "resolve/options.hpp"
#include "sync/diagnostic_collector.hpp"
#include "sync/prepared.hpp"
#include "sync/request.hpp"
#include "sync/steps.hpp"

namespace kivo::sync {

// The resolver options of the project's own requirement check: `Frozen`
// under `frozen`, else `Upgrade` with a copy of the selection, else
// `Normal`; the two ignore flags; no staging folder, no overrides.
resolve::ResolveOptions requires_options(const std::optional<UpgradeSelection>& upgrade, const SyncOptions& options);

// Creates `.kivo`, takes the sync lock, readies the scratch folders
// (`ready_scratch_dirs`), loads both manifests and applies the request's
// change in memory, builds the effective configuration (refusing a target
// outside the project), checks the project's own engine requirements,
// loads the lock file (for a repair of an unreadable one, an empty lock,
// the old file set aside) and runs `steps.recover`. Writes nothing but
// `.kivo`, `.kivo/cache`, the empty `sync.lock` and what a repair replaces.
// The result has no graph yet.
Result<PreparedSync> prepare(const config::ProjectContext& context, const SyncRequest& request,
                             DiagnosticCollector& collector, const SyncSteps& steps);

// `prepare`, then `steps.resolve_and_stage`, then the project's own items.
Result<PreparedSync> prepare_and_resolve(const config::ProjectContext& context, const SyncRequest& request,
                                         DiagnosticCollector& collector, const SyncSteps& steps);

}  // namespace kivo::sync
