#pragma once

// What the three probe caches (Cursor, OpenCode, Pi) share: the clock, the
// lifetime, the lock, the refresh mode, the decision and the outcome.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fs/file_lock.hpp"
#include "harness/probe_records.hpp"
#include "types/harness.hpp"

namespace kivo::harness::probe {

// Whole seconds since 1970-01-01 00:00 UTC; 0 for a time before that.
std::uint64_t unix_secs(std::chrono::system_clock::time_point time);
std::uint64_t now_unix_secs();

inline constexpr std::uint64_t k_default_probe_cache_ttl_secs = 60;

// `KIVO_PROBE_CACHE_TTL_SECS`, read anew at each call: unsigned decimal
// seconds after at most one '+'; anything else the default of 60.
std::uint64_t probe_cache_ttl_secs();

// A success stamped `fetched_at` is fresh at `now` when it is not in the
// future and younger than `ttl_secs`.
bool is_fresh_at(std::uint64_t fetched_at, std::uint64_t now, std::uint64_t ttl_secs);
// The same against the clock and the lifetime of this moment.
bool is_fresh(std::uint64_t fetched_at);

// `fetched_at` + 1, saturating: the least `last_attempt_at` that marks a
// failed attempt after that success.
std::uint64_t after_success(std::uint64_t fetched_at);

// The folder of the probe caches: `availability` under the cache root.
std::filesystem::path availability_dir();

enum class LockWait : std::uint8_t { Wait, FailAtOnce };

// The exclusive lock on the whole lock file at `path` (created with its
// folders when missing; its content is never touched), held until the
// guard is dropped. None when it cannot be set up, and with `FailAtOnce`
// when another holder has it now.
std::optional<fs::FileLock> lock_file(const std::filesystem::path& path, LockWait wait);

// How a command lets a stale or missing probe cache be refreshed.
enum class ProbeRefreshMode : std::uint8_t {
  // A usable stale entry is served while a detached worker probes again; a
  // missing or unusable one is probed in the foreground.
  Auto = 0,
  // A stale, missing or unusable entry is probed in the foreground.
  Refresh = 1,
  // The cache is only read: nothing is probed or started.
  None = 2,
};

// What a cache decision tells its loader to do.
template <class R>
struct CacheDecision {
  enum class Kind : std::uint8_t {
    Fresh = 0,        // serve `result`: usable and fresh
    Stale = 1,        // serve `result`: usable, not fresh
    Unavailable = 2,  // nothing usable and no probing allowed
    ProbeNow = 3,     // probe in the foreground
  };
  Kind kind = Kind::Unavailable;
  std::optional<R> result;  // for Fresh and Stale
};

// Starts a detached refresh of one cache, or decides not to.
using RefreshSpawner = std::function<void()>;

// The decision over an entry read without the lock. `usable` says whether
// the entry holds a servable result; a usable stale entry in `Auto` mode
// calls `spawn` before the answer is given.
template <class Entry, class R = typename decltype(Entry::result)::value_type>
CacheDecision<R> decide_cache(std::optional<Entry> entry, ProbeRefreshMode mode, bool (*usable)(const Entry&),
                              const RefreshSpawner& spawn) {
  using Kind = typename CacheDecision<R>::Kind;
  if (!entry || !usable(*entry)) {
    return {mode == ProbeRefreshMode::None ? Kind::Unavailable : Kind::ProbeNow, std::nullopt};
  }
  if (is_fresh(entry->fetched_at)) {
    return {Kind::Fresh, std::move(entry->result)};
  }
  switch (mode) {
    case ProbeRefreshMode::Refresh:
      return {Kind::ProbeNow, std::nullopt};
    case ProbeRefreshMode::Auto:
      spawn();
      return {Kind::Stale, std::move(entry->result)};
    case ProbeRefreshMode::None:
      break;
  }
  return {Kind::Stale, std::move(entry->result)};
}

// How a probe outcome came about. Printed as a number, it follows its
// harness's numbering (`status_code`).
enum class ProbeStatus : std::uint8_t {
  Hit,            // a fresh cached result, no later attempt failed
  Stale,          // a stale cached result, no later attempt failed
  StaleRetained,  // a cached success although a later attempt failed
  Miss,           // probed now, success
  Failed,         // probed now, failure
  Skipped,        // offline, not installed, or no probing and nothing usable
};

// Cursor and OpenCode number the statuses 0 to 5 in the order above; Pi
// numbers Miss 2 and StaleRetained 3.
std::uint8_t status_code(types::Harness harness, ProbeStatus status);

// The cache side of an outcome.
struct ProbeOutcomeSummary {
  std::uint64_t fetched_at = 0;  // the entry's, or the time of a probe just made
  std::optional<std::string> last_error;

  bool operator==(const ProbeOutcomeSummary&) const = default;
};

// The probe state of one listing harness for one command.
template <class R>
struct ProbeOutcome {
  ProbeStatus status = ProbeStatus::Skipped;
  // None when no entry was read and nothing probed (offline, not installed,
  // or no usable entry in cache-only mode without a file).
  std::optional<ProbeOutcomeSummary> cache;
  std::optional<R> result;  // none exactly for Skipped

  bool operator==(const ProbeOutcome&) const = default;
};

// The arguments a spawner starts its worker with.
inline constexpr std::string_view k_refresh_probe_command = "__refresh-probe";

// Tries the lock at `lock_path` without waiting; unless `still_fresh` holds
// under it, starts `program` (none: the running executable) detached with
// "models", "__refresh-probe", "--target", `target`. Every failure is
// ignored; the lock is released on return.
void spawn_probe_refresh(const std::filesystem::path& lock_path, const std::function<bool()>& still_fresh,
                         std::string_view target, const std::optional<std::filesystem::path>& program);

}  // namespace kivo::harness::probe
