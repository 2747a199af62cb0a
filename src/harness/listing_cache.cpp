/*
 * Keeps the probe results of Cursor and OpenCode in JSON cache files and refreshes them. One set
 * of templates serves both, with `Listing` supplying the file names, probe and serialisers, and
 * the public functions at the end only pick the result type. A load hands the function table of
 * `listing_ops` to the shared course, while `run_listing_refresh` does its own check, probe and
 * write under the lock. In an entry, `fetched_at` dates the last success and `last_attempt_at` the
 * last try, whether it succeeded or not.
 */
#include "harness/listing_cache.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "harness/listing_probe.hpp"
#include "harness/probe_cache_course.hpp"
#include "harness/probe_json.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "jsonio/read.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"

namespace kivo::harness::probe {
namespace {

using jsonio::Need;
using jsonio::Value;

// What tells the two twins apart.
template <class R>
struct Listing;

// The primary template is only declared, so using these functions with a result type that has no
// specialisation fails to compile. The templates below rely on both specialisations having the
// same member names and signatures.
template <>
struct Listing<CursorProbeResult> {
  static constexpr std::string_view harness = "cursor";
  static constexpr std::string_view cache_file = "cursor-probe.json";
  static constexpr std::string_view lock_file = ".cursor-probe.lock";
  static constexpr std::string_view failed_message = k_cursor_failed_message;
  static CursorProbeResult probe() { return run_cursor_probe(); }
  static Value serialize(const CursorProbeResult& result) { return serialize_cursor_probe_result(result); }
  static jsonio::JsonResult<std::optional<CursorProbeResult>> read_result(const Value& value) {
    return read_optional_cursor_probe_result(value);
  }
  // Gives `decide_listing_spawning` a spawner without arguments; the function it calls can also
  // take a program path.
  static void spawn() { spawn_cursor_refresh(); }
};

// The cache and lock names differ from Cursor's, so refreshing one listing does not block the
// other.
template <>
struct Listing<OpenCodeProbeResult> {
  static constexpr std::string_view harness = "opencode";
  static constexpr std::string_view cache_file = "opencode-probe.json";
  static constexpr std::string_view lock_file = ".opencode-probe.lock";
  static constexpr std::string_view failed_message = k_opencode_failed_message;
  static OpenCodeProbeResult probe() { return run_opencode_probe(); }
  static Value serialize(const OpenCodeProbeResult& result) { return serialize_opencode_probe_result(result); }
  static jsonio::JsonResult<std::optional<OpenCodeProbeResult>> read_result(const Value& value) {
    return read_optional_opencode_probe_result(value);
  }
  static void spawn() { spawn_opencode_refresh(); }
};

template <class R>
std::filesystem::path listing_cache_path() {
  return availability_dir() / Listing<R>::cache_file;
}

// The lock is a file of its own beside the cache, so holding it does not depend on the cache file
// being there or being rewritten.
template <class R>
std::filesystem::path listing_lock_path() {
  return availability_dir() / Listing<R>::lock_file;
}

// Checks the JSON and its fields but not which schema version it names; `read_listing_file` does
// that. A caller that parses text directly can thus receive an entry of another version.
template <class R>
jsonio::JsonResult<ProbeCacheEntry<R>> parse_listing_entry(std::string_view text) {
  using Entry = ProbeCacheEntry<R>;
  // Built on first use, once per result type; the language makes this initialisation safe between
  // threads.
  static const auto reader = jsonio::RecordReader<Entry>("ProbeCacheEntry")
                                 .field("schema_version", &Entry::schema_version, Need::Required)
                                 .field("fetched_at", &Entry::fetched_at, Need::Required)
                                 .field("last_attempt_at", &Entry::last_attempt_at, Need::Required)
                                 .field("last_error", &Entry::last_error)
                                 .field("result", &Entry::result, &Listing<R>::read_result);
  KIVO_TRY(Value document, jsonio::parse(text));
  return reader.read(document);
}

// A file that cannot be read, does not parse or has another schema version gives none, so callers
// treat all three like a cache that was never written. An old entry is dropped, not converted.
template <class R>
std::optional<ProbeCacheEntry<R>> read_listing_file(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    return std::nullopt;
  }
  jsonio::JsonResult<ProbeCacheEntry<R>> entry = parse_listing_entry<R>(*text);
  if (!entry || entry->schema_version != k_listing_cache_schema) {
    return std::nullopt;
  }
  return std::move(entry).value();
}

template <class R>
std::optional<ProbeCacheEntry<R>> read_listing_cache() {
  return read_listing_file<R>(listing_cache_path<R>());
}

// The keys must match those in `parse_listing_entry`, which reads this text back. The version is
// copied from the entry, not set here, so an entry carrying a wrong one is written without
// complaint and then ignored by `read_listing_file`.
template <class R>
Result<std::string> listing_entry_text(const ProbeCacheEntry<R>& entry) {
  Value out = Value::object();
  out.insert("schema_version", Value::unsigned_integer(entry.schema_version));
  out.insert("fetched_at", Value::unsigned_integer(entry.fetched_at));
  out.insert("last_attempt_at", Value::unsigned_integer(entry.last_attempt_at));
  out.insert("last_error", jsonio::string_or_null(entry.last_error));
  out.insert("result", entry.result ? Listing<R>::serialize(*entry.result) : Value::null());
  jsonio::JsonResult<std::string> text = jsonio::write(out, jsonio::Layout::Indented);
  if (!text) {
    return AppError::Internal{"probe cache serialize: " + text.error().text()};
  }
  return std::move(text).value();
}

// The text is complete before the file is touched, so a failed serialisation leaves the old cache
// in place.
template <class R>
Result<void> write_listing_file(const std::filesystem::path& path, const ProbeCacheEntry<R>& entry) {
  KIVO_TRY(std::string text, listing_entry_text(entry));
  return fs::atomic_write(path, text);
}

// Age plays no part: a listing from long ago is still usable, while an entry with no result or
// with that of a failed probe is not.
template <class R>
bool listing_usable(const ProbeCacheEntry<R>& entry) {
  return entry.result && entry.result->model_probe_success;
}

// The same test for a bare result not yet wrapped in an entry; the table in `listing_ops` needs
// both forms.
template <class R>
bool listing_succeeded(const R& result) {
  return result.model_probe_success;
}

// The caller chooses the spawner, so a decision can be made without starting the real refresh.
template <class R>
CacheDecision<R> decide_listing(std::optional<ProbeCacheEntry<R>> entry, ProbeRefreshMode mode,
                                const RefreshSpawner& spawn) {
  return decide_cache(std::move(entry), mode, &listing_usable<R>, spawn);
}

template <class R>
CacheDecision<R> decide_listing_spawning(std::optional<ProbeCacheEntry<R>> entry, ProbeRefreshMode mode) {
  return decide_listing<R>(std::move(entry), mode, &Listing<R>::spawn);
}

// The initialisers are positional and must follow the member order of `CacheOps`. The two path
// functions have the same type, so swapping them would still compile and would exchange cache and
// lock file.
template <class R>
const course::CacheOps<ProbeCacheEntry<R>, R>& listing_ops() {
  static const course::CacheOps<ProbeCacheEntry<R>, R> ops{
      Listing<R>::harness,          &listing_cache_path<R>,       &listing_lock_path<R>,
      &read_listing_cache<R>,       &write_listing_file<R>,       &listing_usable<R>,
      &listing_succeeded<R>,        &Listing<R>::probe,           &decide_listing_spawning<R>,
      Listing<R>::failed_message,   "debug: probe cache write failed: ",
  };
  return ops;
}

template <class R>
void spawn_listing_refresh(const std::optional<std::filesystem::path>& program) {
  // Reads the file anew at each call, since another process may have written it in the meantime. A
  // recent failed attempt does not make an entry fresh, because only `fetched_at` is looked at.
  auto still_fresh = [] {
    std::optional<ProbeCacheEntry<R>> entry = read_listing_cache<R>();
    return entry && listing_usable(*entry) && is_fresh(entry->fetched_at);
  };
  spawn_probe_refresh(listing_lock_path<R>(), still_fresh, Listing<R>::harness, program);
}

// Takes the lock, checks whether the work is already done, probes, merges with the previous entry
// and writes. The guard lives until return, so refreshes of one listing run one after another.
// Every path returns 0, a failed probe or write included.
template <class R>
int run_listing_refresh() {
  std::optional<fs::FileLock> lock = lock_file(listing_lock_path<R>(), LockWait::Wait);
  // Without the lock nothing is probed or written, and the cache stays as it was.
  if (!lock) {
    return 0;
  }
  // Another process may have refreshed the cache since this one started.
  if (std::optional<ProbeCacheEntry<R>> entry = read_listing_cache<R>();
      entry && listing_usable(*entry) && is_fresh(entry->fetched_at)) {
    return 0;
  }
  R result = Listing<R>::probe();
  // Taken after the probe, so a slow probe is dated by when it answered, not by when it began.
  std::uint64_t now = now_unix_secs();
  // The entry read for the check above is already out of scope; reading here also sees anything
  // written while the probe ran.
  std::optional<ProbeCacheEntry<R>> previous = read_listing_cache<R>();
  // The version is not set below, so it is the entry type's default; it must equal
  // `k_listing_cache_schema` or the next read drops the entry.
  ProbeCacheEntry<R> next;
  // On success the previous entry is replaced whole, and `last_error` stays empty, which clears an
  // earlier failure.
  if (result.model_probe_success) {
    next.fetched_at = now;
    next.last_attempt_at = now;
    next.result = std::move(result);
  } else {
    // The previous result stays, whatever it is, and the failed attempt is
    // dated after its success so that loads read it as one.
    next.fetched_at = previous ? previous->fetched_at : 0;
    // With a success at 1000 and the clock since set back to 900, `now` alone would date the
    // failure before the success; `max` then takes `after_success(1000)`.
    next.last_attempt_at = std::max(now, after_success(next.fetched_at));
    next.last_error = std::move(result.error);
    // With no previous entry the file gets the error, a `fetched_at` of 0 and a null result, which
    // `listing_usable` rejects. The failed result itself is not stored.
    if (previous) {
      next.result = std::move(previous->result);
    }
  }
  // Nobody is left to tell of a failed write; the next load probes again.
  std::ignore = write_listing_file(listing_cache_path<R>(), next);
  return 0;
}

}  // namespace

std::filesystem::path cursor_cache_path() { return listing_cache_path<CursorProbeResult>(); }
std::filesystem::path cursor_lock_path() { return listing_lock_path<CursorProbeResult>(); }
std::filesystem::path opencode_cache_path() { return listing_cache_path<OpenCodeProbeResult>(); }
std::filesystem::path opencode_lock_path() { return listing_lock_path<OpenCodeProbeResult>(); }

// The same lock file the refresh takes: while the returned guard lives, `run_cursor_refresh`
// waits. The optional can be empty, so check it before relying on the lock.
std::optional<fs::FileLock> lock_cursor_cache() { return lock_file(cursor_lock_path(), LockWait::Wait); }
std::optional<fs::FileLock> lock_opencode_cache() { return lock_file(opencode_lock_path(), LockWait::Wait); }

jsonio::JsonResult<CursorCacheEntry> parse_cursor_cache_entry(std::string_view text) {
  return parse_listing_entry<CursorProbeResult>(text);
}
jsonio::JsonResult<OpenCodeCacheEntry> parse_opencode_cache_entry(std::string_view text) {
  return parse_listing_entry<OpenCodeProbeResult>(text);
}

std::optional<CursorCacheEntry> read_cursor_cache_file(const std::filesystem::path& path) {
  return read_listing_file<CursorProbeResult>(path);
}
std::optional<OpenCodeCacheEntry> read_opencode_cache_file(const std::filesystem::path& path) {
  return read_listing_file<OpenCodeProbeResult>(path);
}
std::optional<CursorCacheEntry> read_cursor_cache() { return read_listing_cache<CursorProbeResult>(); }
std::optional<OpenCodeCacheEntry> read_opencode_cache() { return read_listing_cache<OpenCodeProbeResult>(); }

Result<std::string> cache_entry_text(const CursorCacheEntry& entry) { return listing_entry_text(entry); }
Result<std::string> cache_entry_text(const OpenCodeCacheEntry& entry) { return listing_entry_text(entry); }

Result<void> write_cursor_cache_file(const std::filesystem::path& path, const CursorCacheEntry& entry) {
  return write_listing_file(path, entry);
}
Result<void> write_opencode_cache_file(const std::filesystem::path& path, const OpenCodeCacheEntry& entry) {
  return write_listing_file(path, entry);
}

bool is_cache_usable(const CursorCacheEntry& entry) { return listing_usable(entry); }
bool is_cache_usable(const OpenCodeCacheEntry& entry) { return listing_usable(entry); }
// Looks at the date alone. An entry can be fresh yet unusable, or usable yet no longer fresh; the
// refresh skips its probe only when both hold.
bool is_cache_fresh(const CursorCacheEntry& entry) { return is_fresh(entry.fetched_at); }
bool is_cache_fresh(const OpenCodeCacheEntry& entry) { return is_fresh(entry.fetched_at); }

// The caller supplies the previous entry and the time, and `path` is passed apart from the table,
// which has its own function for the usual cache path.
std::optional<CursorProbeResult> store_cursor_probe(const std::filesystem::path& path,
                                                    const std::optional<CursorCacheEntry>& previous,
                                                    const CursorProbeResult& result, std::uint64_t now) {
  return course::store_probe(listing_ops<CursorProbeResult>(), path, previous, result, now);
}
std::optional<OpenCodeProbeResult> store_opencode_probe(const std::filesystem::path& path,
                                                        const std::optional<OpenCodeCacheEntry>& previous,
                                                        const OpenCodeProbeResult& result, std::uint64_t now) {
  return course::store_probe(listing_ops<OpenCodeProbeResult>(), path, previous, result, now);
}

// Uses the real spawner, so a decision may start a refresh; the overload with `spawn` leaves that
// to the caller.
CacheDecision<CursorProbeResult> decide_cursor_cache(std::optional<CursorCacheEntry> entry, ProbeRefreshMode mode) {
  return decide_listing_spawning<CursorProbeResult>(std::move(entry), mode);
}
CacheDecision<CursorProbeResult> decide_cursor_cache(std::optional<CursorCacheEntry> entry, ProbeRefreshMode mode,
                                                     const RefreshSpawner& spawn) {
  return decide_listing<CursorProbeResult>(std::move(entry), mode, spawn);
}
CacheDecision<OpenCodeProbeResult> decide_opencode_cache(std::optional<OpenCodeCacheEntry> entry,
                                                         ProbeRefreshMode mode) {
  return decide_listing_spawning<OpenCodeProbeResult>(std::move(entry), mode);
}
CacheDecision<OpenCodeProbeResult> decide_opencode_cache(std::optional<OpenCodeCacheEntry> entry,
                                                         ProbeRefreshMode mode, const RefreshSpawner& spawn) {
  return decide_listing<OpenCodeProbeResult>(std::move(entry), mode, spawn);
}

void spawn_cursor_refresh(const std::optional<std::filesystem::path>& program) {
  spawn_listing_refresh<CursorProbeResult>(program);
}
void spawn_opencode_refresh(const std::optional<std::filesystem::path>& program) {
  spawn_listing_refresh<OpenCodeProbeResult>(program);
}

CursorOutcome load_cursor_outcome(const InstalledHarnesses& installed, bool offline, ProbeRefreshMode mode) {
  return course::load_outcome(listing_ops<CursorProbeResult>(), installed, offline, mode);
}
OpenCodeOutcome load_opencode_outcome(const InstalledHarnesses& installed, bool offline, ProbeRefreshMode mode) {
  return course::load_outcome(listing_ops<OpenCodeProbeResult>(), installed, offline, mode);
}

// The return value does not tell whether the probe succeeded; that can only be read from the cache
// entry.
int run_cursor_refresh() { return run_listing_refresh<CursorProbeResult>(); }
int run_opencode_refresh() { return run_listing_refresh<OpenCodeProbeResult>(); }

}  // namespace kivo::harness::probe
