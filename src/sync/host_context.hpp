#pragma once

#include <span>

#include "compiler/native_agents/router.hpp"
#include "config/targets.hpp"
#include "harness/probe_cache.hpp"
#include "models/alias.hpp"
#include "models/cached_model.hpp"

namespace kivo::sync {

// The routing context native agent files are compiled in, built once per
// command: the harness host (offline under `KIVO_OFFLINE`, programs looked
// up on PATH, nothing probed yet), every harness counted as installed so a
// missing program alone takes no model away (the files are for whoever
// runs the project), the catalog keys of `catalog`, and an empty memo.
// `probe_mode` is how stale probe caches may be refreshed: a sync passes the
// mode of its refresh flags, so that `--no-refresh-models` starts no worker.
// Never fails.
compiler::native_agents::NativeModelRouter build_host_context(
    const models::AliasTable& aliases, std::span<const models::CachedModel> catalog,
    const config::RoutingPreferences& preferences,
    harness::probe::ProbeRefreshMode probe_mode = harness::probe::ProbeRefreshMode::Auto);

}  // namespace kivo::sync
