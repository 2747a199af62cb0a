#pragma once

// The per-user cache of the Pi probe, `availability/pi.json` under the
// cache root, beside its lock file `.pi.lock`.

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

// The file's record; keys written in this order, two-space indented,
// absent values as null, no final newline.
struct PiProbeCacheEntry {
  std::uint32_t schema_version = 3;
  std::string harness = "pi";
  std::uint64_t fetched_at = 0;       // of the last success; 0 when none
  std::uint64_t last_attempt_at = 0;  // of the last attempt
  std::optional<std::string> last_error;
  std::optional<PiProbeResult> result;

  bool operator==(const PiProbeCacheEntry&) const = default;
};

using PiOutcome = ProbeOutcome<PiProbeResult>;

inline constexpr std::uint32_t k_pi_cache_schema = 3;
inline constexpr std::string_view k_pi_failed_message = "pi probe failed";

std::filesystem::path pi_cache_path();
std::filesystem::path pi_lock_path();

// The waiting lock of the cache; none when it cannot be set up.
std::optional<fs::FileLock> lock_pi_cache();

// The entry by the reading rules of the listing caches, with its result a
// `PiProbeResult`; neither schema nor harness is checked here.
jsonio::JsonResult<PiProbeCacheEntry> parse_pi_cache_entry(std::string_view text);

// The file's entry; none when it is missing, unreadable, not an entry, of
// another schema than 3 or for a harness other than "pi" in any letter
// case. Nothing is reported.
std::optional<PiProbeCacheEntry> read_pi_cache_file(const std::filesystem::path& path);
std::optional<PiProbeCacheEntry> read_pi_cache();

// The entry's text; "pi probe cache serialize: {}" when it cannot be
// written.
Result<std::string> pi_cache_entry_text(const PiProbeCacheEntry& entry);
Result<void> write_pi_cache_file(const std::filesystem::path& path, const PiProbeCacheEntry& entry);

// A successful result: `model_probe_success` and no `error`.
bool is_pi_cache_usable(const PiProbeCacheEntry& entry);
bool is_pi_cache_fresh(const PiProbeCacheEntry& entry);

// Writes the entry after a probe at `now`, as the listing caches do; a
// failure without text is "pi probe failed", a failed write prints
// "debug: pi probe cache write failed: {}" on standard error.
std::optional<PiProbeResult> store_pi_probe(const std::filesystem::path& path,
                                            const std::optional<PiProbeCacheEntry>& previous,
                                            const PiProbeResult& result, std::uint64_t now = now_unix_secs());

CacheDecision<PiProbeResult> decide_pi_cache(std::optional<PiProbeCacheEntry> entry, ProbeRefreshMode mode);
CacheDecision<PiProbeResult> decide_pi_cache(std::optional<PiProbeCacheEntry> entry, ProbeRefreshMode mode,
                                             const RefreshSpawner& spawn);

// Starts `models __refresh-probe --target pi` detached, as the listing
// spawners do.
void spawn_pi_refresh(const std::optional<std::filesystem::path>& program = std::nullopt);

// The Pi outcome for one command, by the course of the listing loaders.
PiOutcome load_pi_outcome(const InstalledHarnesses& installed, bool offline, ProbeRefreshMode mode);

// The body of the detached worker; its only output is the debug line of a
// failed write. Always 0.
int run_pi_refresh();

}  // namespace kivo::harness::probe
