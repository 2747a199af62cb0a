#pragma once

// What a load of the catalog answers: the rows, their stamp, and how they
// were come by, with the warning text that status earns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/cached_model.hpp"

namespace kivo::models::catalog_cache {

// How a load may reach the network. `KIVO_OFFLINE` makes every mode `CacheOnly`.
enum class RefreshMode : std::uint8_t {
  // Fresh: used. Stale with models: served while a worker refreshes it in
  // the background. Without models: fetched in the foreground.
  Auto = 0,
  // Fresh: used; otherwise fetched in the foreground, subject to the cooldown.
  Foreground = 1,
  // Always fetched in the foreground, cooldown or not.
  Force = 2,
  // Never fetched: whatever cache exists is served.
  CacheOnly = 3,
};

// What was done about refreshing a stale cache that is served.
struct BackgroundRefresh {
  struct Spawned {
    bool operator==(const Spawned&) const = default;
  };
  // A live claim: another process started a worker less than 120 s ago.
  struct AlreadyInProgress {
    bool operator==(const AlreadyInProgress&) const = default;
  };
  // The failure on record is less than 300 s old.
  struct Cooldown {
    bool operator==(const Cooldown&) const = default;
  };
  // The worker was not prepared or not started.
  struct SpawnFailed {
    std::string reason;
    bool operator==(const SpawnFailed&) const = default;
  };

  using Value = std::variant<Spawned, AlreadyInProgress, Cooldown, SpawnFailed>;
  Value value;

  bool operator==(const BackgroundRefresh&) const = default;
};

struct CatalogStatus {
  // The cache was fresh, at the first look or looked at again under a lock.
  struct AlreadyFresh {
    bool operator==(const AlreadyFresh&) const = default;
  };
  // Another process wrote a new revision while this one decided.
  struct PeerRefreshed {
    bool operator==(const PeerRefreshed&) const = default;
  };
  // This process fetched the catalog and wrote the cache.
  struct Refreshed {
    std::uint64_t models_count = 0;
    bool operator==(const Refreshed&) const = default;
  };
  // A stale cache is served.
  struct Stale {
    BackgroundRefresh refresh;
    std::optional<std::string> last_failure;  // the reason on record
    bool operator==(const Stale&) const = default;
  };
  // A foreground fetch failed or was held back; the previous cache is served.
  struct StaleFallback {
    std::string reason;
    bool operator==(const StaleFallback&) const = default;
  };
  // Cache only (asked for, or offline), and the cache has models.
  struct Offline {
    bool operator==(const Offline&) const = default;
  };

  using Value = std::variant<AlreadyFresh, PeerRefreshed, Refreshed, Stale, StaleFallback, Offline>;
  Value value;

  bool operator==(const CatalogStatus&) const = default;
};

// The answer of a load. It carries no revision.
struct CatalogView {
  std::vector<CachedModel> models;
  std::optional<std::string> fetched_at;  // as stored with the rows
  CatalogStatus status;

  bool operator==(const CatalogView&) const = default;
};

// "spawned", "already_in_progress", "cooldown", "spawn_failed".
std::string_view refresh_tag(const BackgroundRefresh& refresh);
// "already_fresh", "peer_refreshed", "refreshed", "stale", "stale_fallback", "offline".
std::string_view status_tag(const CatalogStatus& status);

// `Stale`: "using stale models cache; {what was done}{; previous refresh
// failed: {reason}}"; `StaleFallback`: "models cache refresh failed: {};
// using stale cache"; none for the others.
std::optional<std::string> catalog_warning(const CatalogStatus& status);

}  // namespace kivo::models::catalog_cache
