/*
 * Maps two command flags to one pair of refresh modes. The contradictory combination is refused
 * first, so each later test needs to look at a single flag only; nothing is refreshed here.
 */
#include "models/refresh_modes.hpp"

namespace kivo::models {

Result<RefreshModes> refresh_modes_from_flags(bool refresh_models, bool no_refresh_models) {
  using harness::probe::ProbeRefreshMode;
  using catalog_cache::RefreshMode;
  if (refresh_models && no_refresh_models) {
    return error::invalid_config("--refresh-models and --no-refresh-models cannot be used together");
  }
  if (refresh_models) {
    return RefreshModes{ProbeRefreshMode::Refresh, RefreshMode::Force};
  }
  if (no_refresh_models) {
    return RefreshModes{ProbeRefreshMode::None, RefreshMode::CacheOnly};
  }
  return RefreshModes{ProbeRefreshMode::Auto, RefreshMode::Auto};
}

}  // namespace kivo::models
