#pragma once

#include "error/result.hpp"
#include "harness/probe_cache.hpp"
#include "models/catalog_cache/catalog_view.hpp"

namespace kivo::models {

// The refresh modes of the probe caches and of the catalog cache that one
// command runs with.
struct RefreshModes {
  harness::probe::ProbeRefreshMode probe = harness::probe::ProbeRefreshMode::Auto;
  catalog_cache::RefreshMode catalog = catalog_cache::RefreshMode::Auto;

  bool operator==(const RefreshModes&) const = default;
};

// Neither flag: Auto and Auto; `--refresh-models`: Refresh and Force;
// `--no-refresh-models`: None and CacheOnly. Both: `ConfigError::Invalid`
// "--refresh-models and --no-refresh-models cannot be used together".
Result<RefreshModes> refresh_modes_from_flags(bool refresh_models, bool no_refresh_models);

}  // namespace kivo::models
