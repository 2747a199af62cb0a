#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "fs/file_lock.hpp"
#include "source/global_cache.hpp"

namespace kivo::source {

// Where the git working copy of one source lives in the cache.
struct GitCacheEntry {
  std::string key;            // the canonical source identity of the URL
  std::string name;           // `cache_entry_name(key)`
  std::filesystem::path dir;  // absolute: git runs in other folders
  // The entry path with its extension set to "lock": entries whose names
  // agree up to their last dot share it.
  std::filesystem::path lock;
};

// Fails only when the entry's name cannot be hashed.
Result<GitCacheEntry> git_cache_entry(std::string_view url, const GlobalCache& cache);

// How far a cache checkout got before it failed: `Prepare` covers the
// lock, the clone and the refresh of an existing entry; `Revision` the
// commit fetch and the checkouts that follow a successful clone or refresh.
enum class CheckoutStage : std::uint8_t { Prepare, Revision };

struct CacheCheckoutError {
  AppError error;
  CheckoutStage stage = CheckoutStage::Prepare;
};

// A checked-out cache entry and its lock, still held: until it is dropped
// no other checkout (of this process or another) switches the entry.
struct CacheCheckout {
  std::filesystem::path dir;
  kivo::fs::FileLock lock;
};

// Brings `url` into its git cache entry under the entry's lock and checks
// out `tag`, then `commit`, or the remote's default head when neither is
// given. A new entry is cloned (at depth 1 unless a commit is wanted) into
// a temporary sibling and published by rename once checked out. An
// existing entry is reused when it is its own repository and refreshes
// (its origin set to `url`, tags that moved on the server updated);
// otherwise it is cloned afresh once and replaced. With the cache's
// listings, the refresh fetch is left out where the listing of `url` shows
// it would change nothing (`refresh_changes_nothing`) and a wanted commit
// is checked out already; a checkout that then fails fetches and tries
// again. A locked commit (`commit` without `tag`) that an entry already
// stands at, while the listing of `url` still runs, is given at once and
// its refresh left to `settle_deferred_refreshes` when the cache keeps
// `deferred_refreshes`. Returns the entry path with the lock.
Result<CacheCheckout, CacheCheckoutError> checkout_into_cache(std::string_view url,
                                                                      const std::optional<std::string>& tag,
                                                                      const std::optional<std::string>& commit,
                                                                      const GlobalCache& cache);

// Makes the refreshes `checkout_into_cache` left for later, each as that
// checkout would have made it, and forgets them. False when one of them
// fails: the checkout it stood for would have failed, or gone another way.
bool settle_deferred_refreshes(const GlobalCache& cache);

// The same, with the stage and the lock dropped.
Result<std::filesystem::path> git_checkout_into_cache(std::string_view url, const std::optional<std::string>& tag,
                                                      const std::optional<std::string>& commit,
                                                      const GlobalCache& cache);

// The commit the checkout at `dir` is detached at; none when its HEAD names
// a branch or cannot be read.
std::optional<std::string> detached_head(const std::filesystem::path& dir);
// True when the checkout at `dir` is detached at exactly `commit`, and no
// switch in it was cut short.
bool stands_at(const std::filesystem::path& dir, const std::string& commit);

}  // namespace kivo::source
