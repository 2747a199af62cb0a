#pragma once

// The per-user caches of the Cursor and OpenCode model listings,
// `availability/cursor-probe.json` and `availability/opencode-probe.json`
// under the cache root, each beside its lock file (`.cursor-probe.lock`,
// `.opencode-probe.lock`). The two are twins; every operation exists for
// each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "harness/probe_cache.hpp"
#include "harness/probe_records.hpp"
#include "jsonio/error.hpp"

namespace kivo::harness::probe {

// One cache file. Written keys in this order, two-space indented, absent
// values as null, no final newline.
template <class R>
struct ProbeCacheEntry {
  std::uint32_t schema_version = 1;
  std::uint64_t fetched_at = 0;       // of the last success; 0 when none
  std::uint64_t last_attempt_at = 0;  // of the last attempt
  std::optional<std::string> last_error;
  std::optional<R> result;

  bool operator==(const ProbeCacheEntry&) const = default;
};

using CursorCacheEntry = ProbeCacheEntry<CursorProbeResult>;
using OpenCodeCacheEntry = ProbeCacheEntry<OpenCodeProbeResult>;
using CursorOutcome = ProbeOutcome<CursorProbeResult>;
using OpenCodeOutcome = ProbeOutcome<OpenCodeProbeResult>;

inline constexpr std::uint32_t k_listing_cache_schema = 1;
inline constexpr std::string_view k_cursor_failed_message = "cursor probe failed";
inline constexpr std::string_view k_opencode_failed_message = "opencode probe failed";

std::filesystem::path cursor_cache_path();
std::filesystem::path cursor_lock_path();
std::filesystem::path opencode_cache_path();
std::filesystem::path opencode_lock_path();

// The waiting lock of the cache; none when it cannot be set up.
std::optional<fs::FileLock> lock_cursor_cache();
std::optional<fs::FileLock> lock_opencode_cache();

// One document holding the entry object: fields in any order, unknown keys
// skipped, a field given twice, a wrong type or null on a required field
// refused; `last_error` and `result` absent or null for none. The schema is
// not checked here.
jsonio::JsonResult<CursorCacheEntry> parse_cursor_cache_entry(std::string_view text);
jsonio::JsonResult<OpenCodeCacheEntry> parse_opencode_cache_entry(std::string_view text);

// The file's entry; none when it is missing, unreadable, not an entry or of
// another schema than 1. Nothing is reported.
std::optional<CursorCacheEntry> read_cursor_cache_file(const std::filesystem::path& path);
std::optional<OpenCodeCacheEntry> read_opencode_cache_file(const std::filesystem::path& path);
std::optional<CursorCacheEntry> read_cursor_cache();
std::optional<OpenCodeCacheEntry> read_opencode_cache();

// The entry's text; "probe cache serialize: {}" when it cannot be written.
Result<std::string> cache_entry_text(const CursorCacheEntry& entry);
Result<std::string> cache_entry_text(const OpenCodeCacheEntry& entry);
// Replaces the file as a whole (a reader sees the old entry or the new).
Result<void> write_cursor_cache_file(const std::filesystem::path& path, const CursorCacheEntry& entry);
Result<void> write_opencode_cache_file(const std::filesystem::path& path, const OpenCodeCacheEntry& entry);

// A result with `model_probe_success`; its `error` is not looked at.
bool is_cache_usable(const CursorCacheEntry& entry);
bool is_cache_usable(const OpenCodeCacheEntry& entry);
// By `fetched_at`, the clock and the lifetime of this moment.
bool is_cache_fresh(const CursorCacheEntry& entry);
bool is_cache_fresh(const OpenCodeCacheEntry& entry);

// Writes the entry after a foreground probe at `now`. A failed `result`
// over a usable `previous` keeps the previous result and `fetched_at`, sets
// `last_attempt_at` to at least `fetched_at` + 1 and answers the kept
// result; otherwise the entry holds `result` (`fetched_at` `now` after a
// success, 0 after a failure). A failure without text is recorded as the
// harness's default. A failed write prints "debug: probe cache write
// failed: {}" on standard error and changes nothing else.
std::optional<CursorProbeResult> store_cursor_probe(const std::filesystem::path& path,
                                                    const std::optional<CursorCacheEntry>& previous,
                                                    const CursorProbeResult& result,
                                                    std::uint64_t now = now_unix_secs());
std::optional<OpenCodeProbeResult> store_opencode_probe(const std::filesystem::path& path,
                                                        const std::optional<OpenCodeCacheEntry>& previous,
                                                        const OpenCodeProbeResult& result,
                                                        std::uint64_t now = now_unix_secs());

// The cache decision for `entry`; a usable stale entry in `Auto` mode
// calls `spawn` (by default the harness's background refresh) first.
CacheDecision<CursorProbeResult> decide_cursor_cache(std::optional<CursorCacheEntry> entry, ProbeRefreshMode mode);
CacheDecision<CursorProbeResult> decide_cursor_cache(std::optional<CursorCacheEntry> entry, ProbeRefreshMode mode,
                                                     const RefreshSpawner& spawn);
CacheDecision<OpenCodeProbeResult> decide_opencode_cache(std::optional<OpenCodeCacheEntry> entry,
                                                         ProbeRefreshMode mode);
CacheDecision<OpenCodeProbeResult> decide_opencode_cache(std::optional<OpenCodeCacheEntry> entry,
                                                         ProbeRefreshMode mode, const RefreshSpawner& spawn);

// Starts `models __refresh-probe --target cursor` (or opencode) detached,
// on `program` or the running executable, unless the lock is held now or
// the cache turned usable and fresh meanwhile.
void spawn_cursor_refresh(const std::optional<std::filesystem::path>& program = std::nullopt);
void spawn_opencode_refresh(const std::optional<std::filesystem::path>& program = std::nullopt);

// The outcome of the harness for one command. Skipped at once, touching no
// file, when `offline` or the harness is not installed; otherwise the cache
// decides, and a foreground probe runs under the lock after a re-read.
// Never fails: probe failures are in the outcome.
CursorOutcome load_cursor_outcome(const InstalledHarnesses& installed, bool offline, ProbeRefreshMode mode);
OpenCodeOutcome load_opencode_outcome(const InstalledHarnesses& installed, bool offline, ProbeRefreshMode mode);

// The body of the detached worker: under the waiting lock, probes unless
// the cache is usable and fresh, and writes the new entry; a failure keeps
// the previous result and `fetched_at`. Prints nothing; always 0.
int run_cursor_refresh();
int run_opencode_refresh();

}  // namespace kivo::harness::probe
