#pragma once

// The project's copy of the public model catalog, `models-cache.json` in
// the kivo dir (the project's `.kivo`), with its freshness test, the
// offline switch and the clock text that stamps a fetch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "jsonio/error.hpp"
#include "models/cached_model.hpp"
#include "paths/store_layout.hpp"

namespace kivo::models::catalog_cache {

// Held by whoever re-reads the cache to write it.
inline constexpr std::string_view k_cache_lock_file = ".models-cache.lock";
// The store refuses items at the names of its own files.
static_assert(k_cache_lock_file.starts_with(paths::StoreLayout::k_models_cache_prefix));
// A cache renders a catalog body of at most 10 MiB, which its indented rows
// can outgrow several times over. A larger file is a read error, which a
// load takes for no cache.
inline constexpr std::uint64_t k_max_cache_bytes = std::uint64_t{64} << 20;

// The content of `models-cache.json`. The empty snapshot stands for a
// project without a cache.
struct Snapshot {
  std::vector<CachedModel> models;  // in fetch order
  // Decimal Unix seconds of the fetch that produced `models`, as stored.
  std::optional<std::string> fetched_at;
  // 0 without a file; every write of a fetch stores the revision it found plus 1.
  std::uint64_t revision = 0;

  bool operator==(const Snapshot&) const = default;
};

std::filesystem::path cache_path(const std::filesystem::path& kivo_dir);
std::filesystem::path cache_lock_path(const std::filesystem::path& kivo_dir);

// The file's text: two-space indented, keys "models", "fetched_at" (left
// out when absent), "revision", no final newline. Fails only on text that
// is not UTF-8.
jsonio::JsonResult<std::string> render_snapshot(const Snapshot& snapshot);

// One JSON object: "models" required (an array of rows), "fetched_at" a
// string or null, "revision" absent for 0 or a non-negative integer;
// unknown keys skipped, a key given twice refused, trailing text refused.
jsonio::JsonResult<Snapshot> parse_snapshot(std::string_view text);

// The snapshot stored in `kivo_dir`; the empty one when there is no file.
// Takes no lock. Errors: `AppError::Io` "read models cache" with the path
// (not UTF-8, no regular file or over 64 MiB included); `AppError::Config`
// (`ConfigError::Invalid`) "failed to parse models cache: {}".
Result<Snapshot> read_cache(const std::filesystem::path& kivo_dir);

// Creates `kivo_dir` with its parents and replaces the file atomically.
// The caller holds the cache lock. Errors: the generic I/O error of the
// folder, "failed to serialize models cache: {}" (`ConfigError::Invalid`),
// the atomic write's own.
Result<void> write_cache(const std::filesystem::path& kivo_dir, const Snapshot& snapshot);

// Creates `kivo_dir` with its parents; the error is the generic I/O one.
Result<void> create_kivo_dir(const std::filesystem::path& kivo_dir);

// Whole Unix seconds as decimal text without sign or leading zeros; "0"
// before the epoch.
std::string now_unix_secs();

// True when `ttl_hours` is not 0, there are models, and `fetched_at` is an
// unsigned decimal (one leading '+' allowed) not after now and less than
// `ttl_hours` hours old.
bool is_fresh(const Snapshot& snapshot, std::uint32_t ttl_hours);
// The same at the given Unix seconds.
bool is_fresh_at(const Snapshot& snapshot, std::uint32_t ttl_hours, std::uint64_t now);

// `KIVO_OFFLINE`, read at each call: "1", "true" or "yes" once trimmed,
// ASCII case ignored.
bool is_offline();

}  // namespace kivo::models::catalog_cache
