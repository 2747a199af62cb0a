#pragma once

#include <cstdint>
#include <memory>

#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "resolve/records.hpp"
#include "resolve/source_provider.hpp"
#include "source/remote_listings.hpp"
#include "sync/diagnostic_collector.hpp"
#include "sync/prepared.hpp"
#include "sync/request.hpp"

namespace kivo::sync {

// The listings a resolution of `effective` under `request` is sure to make,
// started in the background (`source::RemoteListings::start`); none when
// it starts none. Not under `frozen`, which lists nothing to resolve. Each
// dependency whose source is a URL (not overridden by a path) and whose
// version is absent or a semantic version requirement is listed in either
// case: without a lock entry still usable it is chosen among the listed
// versions, and kept at its locked commit its locked tag is looked up in
// the listing to see whether it moved. One whose version names a ref is
// resolved by another listing, and starts none. The URLs are those the
// source provider lists (`source::normalize_git_url`).
std::shared_ptr<source::RemoteListings> start_certain_listings(const config::EffectiveConfig& effective,
                                                               const SyncRequest& request);

// Resolves the prepared project into `prepared.graph`, staging every
// package under `.kivo/staging`, with the sync's own checks around it:
// `upgrade` names must be manifest dependencies (checked before any source
// is reached), an override request must name a package of the graph, and
// every stale `kivo.local.toml` override warns `override-missing-dep`.
// Then counts the upgrade hint (not under `frozen`), applies the `--bump`
// rewrite to `prepared.config` (its outcomes appended to `upserts`) and
// merges the model aliases for their warnings. The resolver's warnings and
// engine fallbacks move into `collector`. Errors: `AppError::Source` for
// an unknown upgrade or override name, those of the source cache, of the
// resolver and of the rewrite.
Result<void> resolve_and_stage(const config::ProjectContext& context, PreparedSync& prepared,
                               const SyncRequest& request, DiagnosticCollector& collector);

// The resolution of `resolve_and_stage` alone (the request's mode over the
// lock, the local overrides, `override-missing-dep`), staging nothing: the
// graph for a command that reads the installed store and leaves it as it
// is. Errors: those of the source cache and of the resolver.
Result<void> resolve_unstaged(const config::ProjectContext& context, PreparedSync& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector);

// The number of `graph`'s packages for which `listing` offers a version
// that is newer than the resolved one and satisfies every semantic-version
// requirement recorded for the package. Path sources, packages without a
// resolved version and packages any requester pins to a ref are left out;
// a source that cannot be listed warns `upgrade-hint-unavailable` and
// counts nothing. Never fails.
std::uint64_t upgrade_hint(const resolve::ResolvedGraph& graph, const resolve::VersionListing& listing,
                           Diagnostics& diagnostics);

}  // namespace kivo::sync
