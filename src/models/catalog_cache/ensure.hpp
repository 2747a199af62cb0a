#pragma once

// Loading the public model catalog through the project's models cache: the
// one entry for the sync, the launch policy and the models commands. A
// stale cache is served at once while a detached worker
// (`models __refresh-catalog`) refreshes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.hpp"
#include "models/catalog_cache/catalog_view.hpp"
#include "models/catalog_cache/snapshot.hpp"

namespace kivo::models::catalog_cache {

// The catalog of the project whose `.kivo` is `kivo_dir`, by `mode`, with
// the cache lifetime `ttl_hours` and the provider filter `providers`
// (handed unchanged to the fetch and to the worker). `worker_program` is
// what a background refresh starts; none means the running executable.
// Errors: the kivo dir cannot be created; the cache lock cannot be taken;
// `AppError::ModelsCacheEmpty` when cache-only finds no models or a fetch
// with no models to fall back on fails or comes back empty; the revision
// cannot grow; the new snapshot cannot be written. Everything else is a
// status.
Result<CatalogView> ensure_catalog(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours, RefreshMode mode,
                                   const std::vector<std::string>& providers,
                                   const std::optional<std::filesystem::path>& worker_program = std::nullopt);

// After a failed or empty fetch: with models in `prior`, records the
// failure (`reason`, now) and serves `prior` as `StaleFallback`; without,
// `AppError::ModelsCacheEmpty` with `message` and nothing written.
Result<CatalogView> fall_back_after_failure(const std::filesystem::path& kivo_dir, Snapshot prior, std::string reason,
                                            std::string message);

// "catalog snapshot revision exhausted", `ConfigError::Invalid`.
AppError revision_exhausted_error();

// Fetches `providers` and, with rows, writes them as revision
// `prior.revision` + 1 and clears the failure record (`Refreshed`); a
// failed or empty fetch goes to `fall_back_after_failure` with `prior`. The
// caller holds the cache lock and has just read `prior` under it.
Result<CatalogView> fetch_into_cache(const std::filesystem::path& kivo_dir, Snapshot prior,
                                     const std::vector<std::string>& providers);

// The snapshot on file, or the empty one when it cannot be read.
Snapshot read_cache_or_empty(const std::filesystem::path& kivo_dir);

}  // namespace kivo::models::catalog_cache
