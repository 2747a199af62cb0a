#pragma once

// The body of the hidden `models __refresh-catalog` command: the detached
// copy of the program that a load starts for a stale cache.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/result.hpp"

namespace kivo::models::catalog_cache {

// Fetches and writes the cache of `kivo_dir` for the claim `claim_token`,
// only while the claim file still holds that token and the cache is still
// at `expected_revision`, stale by `refresh_after_hours`, and not held back
// by a recent failure. Removes its claim on every way out. Errors: the
// claim lock or claim file, the kivo dir, the cache lock, the cache write,
// the exhausted revision, and `AppError::ModelsCacheEmpty` when there are
// no models to fall back on (offline, or a failed or empty fetch).
Result<void> run_refresh_worker(const std::filesystem::path& kivo_dir, std::uint32_t refresh_after_hours,
                                const std::vector<std::string>& providers, std::uint64_t expected_revision,
                                const std::string& claim_token);

}  // namespace kivo::models::catalog_cache
