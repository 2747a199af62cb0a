#pragma once

#include "jsonio/value.hpp"
#include "models/catalog_cache/catalog_view.hpp"

namespace kivo::models::catalog_cache {

// Generic objects (keys sorted). "status" holds the tag; `Refreshed` adds
// "models_count", `Stale` adds "refresh" (the object below) and
// "last_failure" (null when none), `StaleFallback` adds "reason".
jsonio::Value catalog_status_json(const CatalogStatus& status);

// "status" holds the tag; `SpawnFailed` adds "reason".
jsonio::Value background_refresh_json(const BackgroundRefresh& refresh);

}  // namespace kivo::models::catalog_cache
