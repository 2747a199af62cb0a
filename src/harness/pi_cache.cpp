/*
 * Keeps the last Pi probe in a JSON file and decides when it may stand in for a new one. The path,
 * lock, read, write, probe and decision functions are gathered in one table, through which the
 * shared course code stores results and loads outcomes. The detached worker does not use the
 * loader: it takes the lock, checks the file again, probes and stores. Reading gives no entry for
 * whatever it cannot accept, so a damaged file counts as an absent one.
 */
#include "harness/pi_cache.hpp"

#include <utility>

#include "harness/pi_probe.hpp"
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

bool names_pi(std::string_view harness) {
  return harness.size() == 2 && (harness[0] == 'p' || harness[0] == 'P') && (harness[1] == 'i' || harness[1] == 'I');
}

bool pi_succeeded(const PiProbeResult& result) { return result.is_success(); }

// Settles on the two-argument overload for the table, the one whose stale entries start a real
// background refresh.
CacheDecision<PiProbeResult> decide_pi_spawning(std::optional<PiProbeCacheEntry> entry, ProbeRefreshMode mode) {
  return decide_pi_cache(std::move(entry), mode);
}

// Built on the first call and shared afterwards. The initialisers are positional, so their order
// must follow the fields of `CacheOps`.
const course::CacheOps<PiProbeCacheEntry, PiProbeResult>& pi_ops() {
  static const course::CacheOps<PiProbeCacheEntry, PiProbeResult> ops{
      "pi",           &pi_cache_path,      &pi_lock_path,        &read_pi_cache,
      &write_pi_cache_file, &is_pi_cache_usable, &pi_succeeded,  &run_pi_probe,
      &decide_pi_spawning,  k_pi_failed_message, "debug: pi probe cache write failed: ",
  };
  return ops;
}

// Reads the file anew at each call, so it sees an entry that another process has written in the
// meantime.
bool pi_cache_still_fresh() {
  std::optional<PiProbeCacheEntry> entry = read_pi_cache();
  return entry && is_pi_cache_usable(*entry) && is_pi_cache_fresh(*entry);
}

}  // namespace

std::filesystem::path pi_cache_path() { return availability_dir() / "pi.json"; }
std::filesystem::path pi_lock_path() { return availability_dir() / ".pi.lock"; }

std::optional<fs::FileLock> lock_pi_cache() { return lock_file(pi_lock_path(), LockWait::Wait); }

jsonio::JsonResult<PiProbeCacheEntry> parse_pi_cache_entry(std::string_view text) {
  using Entry = PiProbeCacheEntry;
  // The reader is built once and reused for later calls. The last two fields are not marked
  // required, since an entry may have no error or no result.
  static const auto reader = jsonio::RecordReader<Entry>("PiProbeCacheEntry")
                                 .field("schema_version", &Entry::schema_version, Need::Required)
                                 .field("harness", &Entry::harness, Need::Required)
                                 .field("fetched_at", &Entry::fetched_at, Need::Required)
                                 .field("last_attempt_at", &Entry::last_attempt_at, Need::Required)
                                 .field("last_error", &Entry::last_error)
                                 .field("result", &Entry::result, &read_optional_pi_probe_result);
  KIVO_TRY(Value document, jsonio::parse(text));
  return reader.read(document);
}

std::optional<PiProbeCacheEntry> read_pi_cache_file(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    return std::nullopt;
  }
  jsonio::JsonResult<PiProbeCacheEntry> entry = parse_pi_cache_entry(*text);
  // The parse result is tested first because the other two tests dereference it. An entry with
  // schema 2 is dropped even if its fields parse, while a harness of "PI" passes.
  if (!entry || entry->schema_version != k_pi_cache_schema || !names_pi(entry->harness)) {
    return std::nullopt;
  }
  return std::move(entry).value();
}

std::optional<PiProbeCacheEntry> read_pi_cache() { return read_pi_cache_file(pi_cache_path()); }

Result<std::string> pi_cache_entry_text(const PiProbeCacheEntry& entry) {
  // The insertions follow the key order promised for the file, so keep them in step with the
  // struct. Missing values are written as null, not left out.
  Value out = Value::object();
  out.insert("schema_version", Value::unsigned_integer(entry.schema_version));
  out.insert("harness", Value::string(entry.harness));
  out.insert("fetched_at", Value::unsigned_integer(entry.fetched_at));
  out.insert("last_attempt_at", Value::unsigned_integer(entry.last_attempt_at));
  out.insert("last_error", entry.last_error ? Value::string(*entry.last_error) : Value::null());
  out.insert("result", entry.result ? serialize_pi_probe_result(*entry.result) : Value::null());
  jsonio::JsonResult<std::string> text = jsonio::write(out, jsonio::Layout::Indented);
  if (!text) {
    return AppError::Internal{"pi probe cache serialize: " + text.error().text()};
  }
  return std::move(text).value();
}

Result<void> write_pi_cache_file(const std::filesystem::path& path, const PiProbeCacheEntry& entry) {
  // The text is complete before the file is touched, so a serialisation failure leaves the old
  // entry in place.
  KIVO_TRY(std::string text, pi_cache_entry_text(entry));
  return fs::atomic_write(path, text);
}

// Says nothing about age, just as the freshness test says nothing about the result. A caller that
// wants to skip a probe needs both, as `pi_cache_still_fresh` does.
bool is_pi_cache_usable(const PiProbeCacheEntry& entry) { return entry.result && entry.result->is_success(); }
bool is_pi_cache_fresh(const PiProbeCacheEntry& entry) { return is_fresh(entry.fetched_at); }

std::optional<PiProbeResult> store_pi_probe(const std::filesystem::path& path,
                                            const std::optional<PiProbeCacheEntry>& previous,
                                            const PiProbeResult& result, std::uint64_t now) {
  return course::store_probe(pi_ops(), path, previous, result, now);
}

CacheDecision<PiProbeResult> decide_pi_cache(std::optional<PiProbeCacheEntry> entry, ProbeRefreshMode mode) {
  return decide_pi_cache(std::move(entry), mode, [] { spawn_pi_refresh(); });
}

CacheDecision<PiProbeResult> decide_pi_cache(std::optional<PiProbeCacheEntry> entry, ProbeRefreshMode mode,
                                             const RefreshSpawner& spawn) {
  return decide_cache(std::move(entry), mode, &is_pi_cache_usable, spawn);
}

void spawn_pi_refresh(const std::optional<std::filesystem::path>& program) {
  // Passes the check itself, not its answer, so freshness can be judged at the moment of spawning.
  spawn_probe_refresh(pi_lock_path(), &pi_cache_still_fresh, "pi", program);
}

PiOutcome load_pi_outcome(const InstalledHarnesses& installed, bool offline, ProbeRefreshMode mode) {
  return course::load_outcome(pi_ops(), installed, offline, mode);
}

int run_pi_refresh() {
  // Held until the function returns, so the check, the probe and the write are one step for others
  // that take this lock. Freshness is tested after the wait because the previous holder may just
  // have refreshed the file.
  std::optional<fs::FileLock> lock = lock_pi_cache();
  if (!lock || pi_cache_still_fresh()) {
    return 0;
  }
  PiProbeResult result = run_pi_probe();
  // The old entry is read while the lock is held and handed over so that a failed probe can keep
  // its result. The answer is ignored: the worker reports through the file.
  store_pi_probe(pi_cache_path(), read_pi_cache(), result);
  return 0;
}

}  // namespace kivo::harness::probe
