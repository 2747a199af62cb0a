#pragma once

// The loading course the three probe caches share; included only by the
// cache implementations.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "harness/probe_cache.hpp"

namespace kivo::harness::probe::course {

// One cache as the shared course sees it. `Entry` has `fetched_at`,
// `last_attempt_at`, `last_error` and an optional `result` of `R`.
template <class Entry, class R>
struct CacheOps {
  std::string_view harness_name;  // its key among the installed harnesses
  std::filesystem::path (*cache_path)();
  std::filesystem::path (*lock_path)();
  std::optional<Entry> (*read)();
  Result<void> (*write)(const std::filesystem::path& path, const Entry& entry);
  bool (*usable)(const Entry&);
  bool (*succeeded)(const R&);
  R (*probe)();
  CacheDecision<R> (*decide)(std::optional<Entry> entry, ProbeRefreshMode mode);
  std::string_view failed_message;      // stands in for a failure without text
  std::string_view write_failed_label;  // "debug: ... write failed: "
};

// Writes the entry after a probe at `now`: a failure over a usable
// previous entry keeps its result and success time and marks the failed
// attempt after it; the answer is then the kept result. A failed write is
// reported on standard error and otherwise ignored.
template <class Entry, class R>
std::optional<R> store_probe(const CacheOps<Entry, R>& ops, const std::filesystem::path& path,
                             const std::optional<Entry>& previous, const R& result, std::uint64_t now) {
  Entry next;
  std::optional<R> kept;
  if (previous && ops.usable(*previous) && !ops.succeeded(result)) {
    next.fetched_at = previous->fetched_at;
    next.last_attempt_at = std::max(now, after_success(previous->fetched_at));
    next.last_error = result.error.value_or(std::string(ops.failed_message));
    next.result = previous->result;
    kept = previous->result;
  } else {
    bool success = ops.succeeded(result);
    next.fetched_at = success ? now : 0;
    next.last_attempt_at = now;
    if (!success) {
      next.last_error = result.error.value_or(std::string(ops.failed_message));
    }
    next.result = result;
  }
  if (Result<void> written = ops.write(path, next); !written) {
    std::string line = std::string(ops.write_failed_label) + written.error().message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return kept;
}

template <class Entry>
bool last_attempt_failed(const Entry& entry) {
  return entry.last_attempt_at > entry.fetched_at;
}

template <class Entry>
ProbeOutcomeSummary summary_of(const Entry& entry) {
  return {entry.fetched_at, entry.last_error};
}

// An entry served from the cache: `fallback` is its status unless the
// latest attempt failed.
template <class Entry, class R>
ProbeOutcome<R> served(const Entry& entry, std::optional<R> result, ProbeStatus fallback) {
  return {last_attempt_failed(entry) ? ProbeStatus::StaleRetained : fallback, summary_of(entry), std::move(result)};
}

// A result probed just now.
template <class Entry, class R>
ProbeOutcome<R> probed_now(const CacheOps<Entry, R>& ops, R result, std::uint64_t now) {
  if (ops.succeeded(result)) {
    return {ProbeStatus::Miss, ProbeOutcomeSummary{now, std::nullopt}, std::move(result)};
  }
  std::string error = result.error.value_or(std::string(ops.failed_message));
  return {ProbeStatus::Failed, ProbeOutcomeSummary{now, std::move(error)}, std::move(result)};
}

// The foreground probe under the waiting lock: a refresh finished while
// this one waited is used instead of probing twice.
template <class Entry, class R>
ProbeOutcome<R> probe_under_lock(const CacheOps<Entry, R>& ops) {
  std::optional<Entry> current = ops.read();
  if (current && ops.usable(*current) && is_fresh(current->fetched_at)) {
    return served(*current, current->result, ProbeStatus::Hit);
  }
  if (!current || !ops.usable(*current)) {
    current.reset();
  }
  R result = ops.probe();
  std::uint64_t now = now_unix_secs();
  std::optional<R> kept = store_probe(ops, ops.cache_path(), current, result, now);
  if (kept) {
    std::string error = result.error.value_or(std::string(ops.failed_message));
    return {ProbeStatus::StaleRetained, ProbeOutcomeSummary{current->fetched_at, std::move(error)}, std::move(kept)};
  }
  return probed_now(ops, std::move(result), now);
}

template <class Entry, class R>
ProbeOutcome<R> load_outcome(const CacheOps<Entry, R>& ops, const InstalledHarnesses& installed, bool offline,
                             ProbeRefreshMode mode) {
  if (offline || !installed.contains(ops.harness_name)) {
    return {};
  }
  std::optional<Entry> first = ops.read();
  std::optional<ProbeOutcomeSummary> first_summary;
  bool first_failed_last = false;
  if (first) {
    first_summary = summary_of(*first);
    first_failed_last = last_attempt_failed(*first);
  }
  CacheDecision<R> decision = ops.decide(std::move(first), mode);
  using Kind = typename CacheDecision<R>::Kind;
  switch (decision.kind) {
    case Kind::Fresh:
    case Kind::Stale: {
      ProbeStatus status = first_failed_last           ? ProbeStatus::StaleRetained
                           : decision.kind == Kind::Fresh ? ProbeStatus::Hit
                                                          : ProbeStatus::Stale;
      return {status, std::move(first_summary), std::move(decision.result)};
    }
    case Kind::Unavailable:
      return {ProbeStatus::Skipped, std::move(first_summary), std::nullopt};
    case Kind::ProbeNow:
      break;
  }
  if (std::optional<fs::FileLock> lock = lock_file(ops.lock_path(), LockWait::Wait)) {
    return probe_under_lock(ops);
  }
  // No lock to be had: serve what is usable however old, else probe without
  // writing.
  std::optional<Entry> current = ops.read();
  if (current && ops.usable(*current)) {
    return served(*current, current->result, ProbeStatus::Stale);
  }
  return probed_now(ops, ops.probe(), now_unix_secs());
}

}  // namespace kivo::harness::probe::course
