#include "models/catalog_cache/worker.hpp"

#include "fs/file_lock.hpp"
#include "harness/probe_cache.hpp"
#include "models/catalog_cache/claim.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/catalog_cache/fetch_failure.hpp"
#include "models/catalog_cache/snapshot.hpp"

namespace kivo::models::catalog_cache {
namespace {

// True while the claim file holds `token`; the claim lock is held only for the look.
Result<bool> holds_claim(const std::filesystem::path& kivo_dir, const std::string& token) {
  KIVO_TRY(fs::FileLock lock, fs::lock_exclusive(claim_lock_path(kivo_dir)));
  KIVO_TRY(std::optional<RefreshClaim> claim, read_claim(kivo_dir));
  // Only the token counts, not the claim's age.
  return claim && claim->token == token;
}

Result<void> refresh_for_claim(const std::filesystem::path& kivo_dir, std::uint32_t refresh_after_hours,
                               const std::vector<std::string>& providers, std::uint64_t expected_revision,
                               const std::string& claim_token) {
  KIVO_TRY(bool ours, holds_claim(kivo_dir, claim_token));
  if (!ours) {
    return {};
  }
  KIVO_TRY_VOID(create_kivo_dir(kivo_dir));
  bool offline = is_offline();
  Snapshot first = read_cache_or_empty(kivo_dir);
  if (offline) {
    if (!first.models.empty()) {
      return {};
    }
    return AppError::ModelsCacheEmpty{"KIVO_OFFLINE is set and no cached catalog is available", true};
  }
  if (is_fresh(first, refresh_after_hours)) {
    return {};
  }
  KIVO_TRY(fs::FileLock lock, fs::lock_exclusive(cache_lock_path(kivo_dir)));
  Snapshot current = read_cache_or_empty(kivo_dir);
  // Someone wrote the cache since the claim was made.
  if (current.revision != expected_revision || is_fresh(current, refresh_after_hours)) {
    return {};
  }
  if (!current.models.empty()) {
    std::optional<FetchFailure> failure = read_last_failure(kivo_dir);
    if (failure && holds_back(*failure, harness::probe::now_unix_secs())) {
      return {};
    }
  }
  // `current` is at `expected_revision`, so the write is expected + 1.
  Result<CatalogView> done = fetch_into_cache(kivo_dir, std::move(current), providers);
  if (!done) {
    return std::move(done).error();
  }
  return {};
}

}  // namespace

Result<void> run_refresh_worker(const std::filesystem::path& kivo_dir, std::uint32_t refresh_after_hours,
                                const std::vector<std::string>& providers, std::uint64_t expected_revision,
                                const std::string& claim_token) {
  // Dropped last, after every lock of the run: releasing takes the claim lock.
  RefreshClaimGuard guard(kivo_dir, claim_token);
  return refresh_for_claim(kivo_dir, refresh_after_hours, providers, expected_revision, claim_token);
}

}  // namespace kivo::models::catalog_cache
