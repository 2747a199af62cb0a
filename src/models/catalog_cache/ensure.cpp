/*
 * Decides whether a load of the model catalog is answered from the cache, by a fetch in this
 * process, or with stale rows while a detached worker refreshes them. `ensure_catalog` sends
 * `Auto` loads with stale rows to `background_decision`; other loads that need work go to
 * `direct_path`, which may go on to `foreground_fetch`. The claim lock covers the choice to start
 * a worker, and the cache lock covers a foreground fetch from the second look to the write. A
 * failed fetch is recorded only when older rows can be served, and that record can hold back later
 * attempts.
 */
#include "models/catalog_cache/ensure.hpp"

#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "fs/file_lock.hpp"
#include "harness/probe_cache.hpp"
#include "models/catalog_cache/claim.hpp"
#include "models/catalog_cache/fetch_failure.hpp"
#include "models/catalog_fetch.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/remove.hpp"
#include "platform/process/current_exe.hpp"
#include "platform/process/detached.hpp"

namespace kivo::models::catalog_cache {
namespace {

constexpr const char* k_cooldown_reason = "recent fetch attempt failed; backing off (cooldown)";

CatalogView view_of(Snapshot snapshot, CatalogStatus status) {
  return CatalogView{std::move(snapshot.models), std::move(snapshot.fetched_at), std::move(status)};
}

CatalogView stale_view(Snapshot snapshot, BackgroundRefresh refresh, const std::optional<FetchFailure>& failure) {
  std::optional<std::string> reason = failure ? std::optional<std::string>(failure->reason) : std::nullopt;
  return view_of(std::move(snapshot), CatalogStatus{CatalogStatus::Stale{std::move(refresh), std::move(reason)}});
}

std::vector<std::string> worker_arguments(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours,
                                          const std::vector<std::string>& providers, std::uint64_t expected_revision,
                                          const std::string& token) {
  std::filesystem::path root = kivo_dir.has_parent_path() ? kivo_dir.parent_path() : kivo_dir;
  std::vector<std::string> args = {"--root",     root.string(),     "models",
                                   "__refresh-catalog", "--kivo-dir", kivo_dir.string(),
                                   "--refresh-after-hours", std::to_string(ttl_hours)};
  // The flag is repeated for each provider: `a` and `b` become `--provider a --provider b`, and an
  // empty list adds nothing.
  for (const std::string& provider : providers) {
    args.push_back("--provider");
    args.push_back(provider);
  }
  args.push_back("--expected-revision");
  args.push_back(std::to_string(expected_revision));
  args.push_back("--claim-token");
  args.push_back(token);
  return args;
}

// A refresh claimed for this process: the claim file holds `token`.
struct Claimed {
  std::string token;
  Snapshot current;  // as read under the claim lock
  std::optional<FetchFailure> failure;
};

// Under the claim lock, which is released on return: the answer when no
// worker is needed, else the claim just written. An error is a claim that
// could not be set up.
Result<std::variant<CatalogView, Claimed>> claim_refresh(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours,
                                                         std::uint64_t quick_revision) {
  KIVO_TRY(fs::FileLock lock, fs::lock_exclusive(claim_lock_path(kivo_dir)));
  Snapshot current = read_cache_or_empty(kivo_dir);
  std::optional<FetchFailure> failure = read_last_failure(kivo_dir);
  std::uint64_t now = harness::probe::now_unix_secs();
  KIVO_TRY(std::optional<RefreshClaim> claim, read_claim(kivo_dir));
  if (claim && is_live(*claim, now)) {
    // The claim's holder can have written the cache without having released the claim yet, in
    // which case the rows are current and no refresh is reported as running.
    if (is_fresh(current, ttl_hours)) {
      return view_of(std::move(current), CatalogStatus{CatalogStatus::AlreadyFresh{}});
    }
    return stale_view(std::move(current), BackgroundRefresh{BackgroundRefresh::AlreadyInProgress{}}, failure);
  }
  // No live claim is in the way here, but a recent failure still prevents a new worker, so
  // repeated loads do not each start one that is likely to fail.
  if (failure && holds_back(*failure, now)) {
    return stale_view(std::move(current), BackgroundRefresh{BackgroundRefresh::Cooldown{}}, failure);
  }
  // If the caller saw revision 4 and the file now holds 5 with rows, someone else did the work.
  // Rows are required because an unreadable cache comes back as an empty snapshot, which is no
  // refresh.
  if (current.revision != quick_revision && !current.models.empty()) {
    return view_of(std::move(current), CatalogStatus{CatalogStatus::PeerRefreshed{}});
  }
  if (is_fresh(current, ttl_hours)) {
    return view_of(std::move(current), CatalogStatus{CatalogStatus::AlreadyFresh{}});
  }
  // A dead claim, or none: replaced. The token is unique because its file
  // was created exclusively; it is not needed once the claim names it.
  KIVO_TRY(std::string token, create_claim_token(kivo_dir));
  Result<void> written = fs::atomic_write(claim_path(kivo_dir), write_claim_json(RefreshClaim{token, now}));
  // Done before `written` is checked, so that a failed claim write does not leave the token file
  // behind.
  std::ignore = platform::fs::remove_path(kivo_dir / token);  // best effort: our own empty file
  if (!written) {
    return std::move(written).error();
  }
  return Claimed{std::move(token), std::move(current), std::move(failure)};
}

// Starts the worker for a written claim, or releases the claim again when
// it cannot be started.
BackgroundRefresh start_worker(const std::filesystem::path& kivo_dir,
                               const std::optional<std::filesystem::path>& program,
                               const std::vector<std::string>& args, const std::string& token) {
  // Gathers a failed lookup of the running program and a failed start into one result, so both go
  // through the same clean-up below.
  auto start = [&]() -> Result<void> {
    if (program) {
      return platform::process::spawn_detached(*program, args);
    }
    KIVO_TRY(std::filesystem::path self, platform::process::current_exe());
    return platform::process::spawn_detached(self, args);
  };
  Result<void> started = start();
  // The claim stays on file after a successful start: it is what keeps other processes from
  // starting a second worker.
  if (started) {
    return BackgroundRefresh{BackgroundRefresh::Spawned{}};
  }
  std::string reason = started.error().message();
  // Without the release, other processes would see a live claim with no worker behind it and hold
  // off for up to 120 seconds. `release_claim` takes the claim lock itself, so it may run only
  // after `claim_refresh` has returned.
  Result<void> released = release_claim(kivo_dir, token);
  if (!released) {
    reason += "; failed to clear refresh claim: " + released.error().message();
  }
  return BackgroundRefresh{BackgroundRefresh::SpawnFailed{std::move(reason)}};
}

// A stale cache with models in `Auto` mode: served at once; a worker is
// started unless a live claim, the cooldown or a peer's write makes one
// needless.
CatalogView background_decision(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours,
                                const std::vector<std::string>& providers, Snapshot quick,
                                const std::optional<std::filesystem::path>& program) {
  Result<std::variant<CatalogView, Claimed>> decided = claim_refresh(kivo_dir, ttl_hours, quick.revision);
  if (!decided) {
    // The claim lock is released by now; the failure is read anew.
    return stale_view(std::move(quick), BackgroundRefresh{BackgroundRefresh::SpawnFailed{decided.error().message()}},
                      read_last_failure(kivo_dir));
  }
  if (auto* answer = std::get_if<CatalogView>(&*decided)) {
    return std::move(*answer);
  }
  Claimed& claimed = std::get<Claimed>(*decided);
  // The worker is told the revision this load first saw: if anyone wrote
  // the cache since, it has nothing to do.
  std::vector<std::string> args = worker_arguments(kivo_dir, ttl_hours, providers, quick.revision, claimed.token);
  BackgroundRefresh refresh = start_worker(kivo_dir, program, args, claimed.token);
  return stale_view(std::move(claimed.current), std::move(refresh), claimed.failure);
}

Result<CatalogView> foreground_fetch(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours, RefreshMode mode,
                                     const std::vector<std::string>& providers) {
  // Held until return, so the fetch and the write in `fetch_into_cache` happen under it and
  // waiting processes find the new rows when their turn comes.
  KIVO_TRY(fs::FileLock lock, fs::lock_exclusive(cache_lock_path(kivo_dir)));
  // Another process may have written while this one waited for the lock.
  Snapshot current = read_cache_or_empty(kivo_dir);
  if (mode != RefreshMode::Force && is_fresh(current, ttl_hours)) {
    return view_of(std::move(current), CatalogStatus{CatalogStatus::AlreadyFresh{}});
  }
  // The cooldown applies only when there are rows to serve instead. With an empty cache the fetch
  // is tried even right after a failure.
  if (mode != RefreshMode::Force && !current.models.empty()) {
    std::optional<FetchFailure> failure = read_last_failure(kivo_dir);
    if (failure && holds_back(*failure, harness::probe::now_unix_secs())) {
      return view_of(std::move(current), CatalogStatus{CatalogStatus::StaleFallback{k_cooldown_reason}});
    }
  }
  return fetch_into_cache(kivo_dir, std::move(current), providers);
}

Result<CatalogView> direct_path(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours, RefreshMode mode,
                                const std::vector<std::string>& providers) {
  KIVO_TRY_VOID(create_kivo_dir(kivo_dir));
  RefreshMode effective = is_offline() ? RefreshMode::CacheOnly : mode;
  Snapshot current = read_cache_or_empty(kivo_dir);
  switch (effective) {
    case RefreshMode::Auto:
    case RefreshMode::Foreground:
      // A look without the lock, which spares a fresh cache the wait; `foreground_fetch` looks
      // again once it holds the lock.
      if (is_fresh(current, ttl_hours)) {
        return view_of(std::move(current), CatalogStatus{CatalogStatus::AlreadyFresh{}});
      }
      return foreground_fetch(kivo_dir, ttl_hours, effective, providers);
    case RefreshMode::Force:
      return foreground_fetch(kivo_dir, ttl_hours, effective, providers);
    case RefreshMode::CacheOnly:
      break;
  }
  if (!current.models.empty()) {
    return view_of(std::move(current), CatalogStatus{CatalogStatus::Offline{}});
  }
  // `mode` is what the caller asked for, `effective` what offline made of it. A caller that asked
  // for `CacheOnly` gets the first message even when offline as well.
  if (mode == RefreshMode::CacheOnly) {
    return AppError::ModelsCacheEmpty{"--no-refresh-models was passed and no cached catalog is available"};
  }
  return AppError::ModelsCacheEmpty{"KIVO_OFFLINE is set and no cached catalog is available", true};
}

}  // namespace

Snapshot read_cache_or_empty(const std::filesystem::path& kivo_dir) {
  // A read error ends as an empty snapshot, so callers handle an unreadable cache as one without
  // rows.
  Result<Snapshot> snapshot = read_cache(kivo_dir);
  return snapshot ? std::move(snapshot).value() : Snapshot{};
}

AppError revision_exhausted_error() { return error::invalid_config("catalog snapshot revision exhausted"); }

Result<CatalogView> fall_back_after_failure(const std::filesystem::path& kivo_dir, Snapshot prior, std::string reason,
                                            std::string message) {
  // Nothing is recorded in this case, so the next load can try again at once.
  if (prior.models.empty()) {
    return AppError::ModelsCacheEmpty{std::move(message)};
  }
  // `reason` is copied into the record first, because the next statement moves it away.
  record_failure(kivo_dir, FetchFailure{harness::probe::now_unix_secs(), reason});
  return view_of(std::move(prior), CatalogStatus{CatalogStatus::StaleFallback{std::move(reason)}});
}

Result<CatalogView> fetch_into_cache(const std::filesystem::path& kivo_dir, Snapshot prior,
                                     const std::vector<std::string>& providers) {
  Result<std::vector<CachedModel>> rows = fetch_catalog(providers);
  if (!rows) {
    std::string text = rows.error().message();
    return fall_back_after_failure(kivo_dir, std::move(prior), "fetch failed: " + text,
                                   "automatic refresh failed: " + text);
  }
  // An empty answer counts as a failure, otherwise it would replace good rows with none.
  if (rows->empty()) {
    return fall_back_after_failure(kivo_dir, std::move(prior), "API returned empty catalog",
                                   "API returned an empty catalog and no prior cache exists");
  }
  // Checked before adding one, since the largest value would wrap to 0 and the revision would no
  // longer count upwards.
  if (prior.revision == std::numeric_limits<std::uint64_t>::max()) {
    return revision_exhausted_error();
  }
  Snapshot next{std::move(rows).value(), now_unix_secs(), prior.revision + 1};
  KIVO_TRY_VOID(write_cache(kivo_dir, next));
  // Reached only after the cache is written; a failed write returns early and keeps the failure
  // record.
  clear_last_failure(kivo_dir);
  // Taken before the call below, whose arguments are evaluated in no fixed order: the rows may
  // already have been moved out of `next`.
  auto count = static_cast<std::uint64_t>(next.models.size());
  return view_of(std::move(next), CatalogStatus{CatalogStatus::Refreshed{count}});
}

Result<CatalogView> ensure_catalog(const std::filesystem::path& kivo_dir, std::uint32_t ttl_hours, RefreshMode mode,
                                   const std::vector<std::string>& providers,
                                   const std::optional<std::filesystem::path>& worker_program) {
  if (mode != RefreshMode::Auto || is_offline()) {
    return direct_path(kivo_dir, ttl_hours, mode, providers);
  }
  KIVO_TRY_VOID(create_kivo_dir(kivo_dir));
  Snapshot quick = read_cache_or_empty(kivo_dir);
  // With no rows there is nothing to serve while a worker runs, so the load waits for a fetch.
  if (quick.models.empty()) {
    return direct_path(kivo_dir, ttl_hours, mode, providers);
  }
  if (is_fresh(quick, ttl_hours)) {
    return view_of(std::move(quick), CatalogStatus{CatalogStatus::AlreadyFresh{}});
  }
  return background_decision(kivo_dir, ttl_hours, providers, std::move(quick), worker_program);
}

}  // namespace kivo::models::catalog_cache
