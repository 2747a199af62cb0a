#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/effective_config.hpp"
#include "config/local_manifest.hpp"
#include "config/project_manifest.hpp"
#include "fs/file_lock.hpp"
#include "lock/lock_file.hpp"
#include "resolve/records.hpp"
#include "source/remote_listings.hpp"
#include "sync/local_items.hpp"
#include "sync/manifest_rollback.hpp"
#include "sync/report.hpp"

namespace kivo::sync {

class StoreAgentsAhead;

// What preparation and resolution hand to the rest of a sync. It owns the
// project's sync lock: dropping it, on any way out, releases the lock.
struct PreparedSync {
  // `kivo.toml` as loaded, with the request's change applied; saved by
  // `save_configs` only.
  config::Config config;
  // `kivo.local.toml` as loaded, with an override applied.
  config::LocalConfig local_config;
  // Built from copies of the two records; its diagnostics already moved to
  // the collector.
  config::EffectiveConfig effective;
  // As loaded (empty after a repair's rebuild), with the outputs recovery adopted.
  lock::LockFile lock;
  // The request's upserts, then those of a `--bump` rewrite.
  std::vector<UpsertOutcome> upserts;
  fs::FileLock sync_lock;
  // The remote listings preparation started for the resolution, which
  // takes them over; none when it started none.
  std::shared_ptr<source::RemoteListings> listings;
  // Filled by the resolution step.
  resolve::ResolvedGraph graph;
  std::uint64_t upgrades_available = 0;
  // The project's own items, collected after resolution.
  std::vector<LocalItem> local_items;
  // The store's agents, read while the sources resolve; none before that.
  std::shared_ptr<StoreAgentsAhead> store_agents;
  // Armed by the manifest save; last, so that it puts the manifests back
  // while the sync lock is still held.
  ManifestRollback manifest_rollback;
};

}  // namespace kivo::sync
