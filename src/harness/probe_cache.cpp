/*
 * Supplies the clock, freshness test, lock and detached refresh that the probe caches build on. A
 * background refresh tries the lock without waiting, checks freshness again while holding it and
 * only then starts a worker. That worker needs the same lock, so the spawner must let go of it by
 * returning.
 */
#include "harness/probe_cache.hpp"

#include <limits>
#include <tuple>
#include <vector>

#include "platform/env.hpp"
#include "platform/process/current_exe.hpp"
#include "platform/process/detached.hpp"
#include "source/cache_names.hpp"

namespace kivo::harness::probe {

std::uint64_t unix_secs(std::chrono::system_clock::time_point time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::uint64_t now_unix_secs() { return unix_secs(std::chrono::system_clock::now()); }

std::uint64_t probe_cache_ttl_secs() {
  return platform::env::get_unsigned("KIVO_PROBE_CACHE_TTL_SECS").value_or(k_default_probe_cache_ttl_secs);
}

bool is_fresh_at(std::uint64_t fetched_at, std::uint64_t now, std::uint64_t ttl_secs) {
  // The first test keeps the unsigned subtraction from wrapping when the stamp lies in the future.
  // With a lifetime of 60, a stamp of 100 is fresh at 159 and stale at 160; a lifetime of 0 makes
  // nothing fresh.
  return now >= fetched_at && now - fetched_at < ttl_secs;
}

bool is_fresh(std::uint64_t fetched_at) { return is_fresh_at(fetched_at, now_unix_secs(), probe_cache_ttl_secs()); }

std::uint64_t after_success(std::uint64_t fetched_at) {
  return fetched_at == std::numeric_limits<std::uint64_t>::max() ? fetched_at : fetched_at + 1;
}

std::filesystem::path availability_dir() { return source::cache_root() / "availability"; }

std::optional<fs::FileLock> lock_file(const std::filesystem::path& path, LockWait wait) {
  if (wait == LockWait::Wait) {
    Result<fs::FileLock> lock = fs::lock_exclusive(path);
    if (!lock) {
      return std::nullopt;
    }
    return std::move(lock).value();
  }
  // An error means the attempt itself failed, an empty value inside that another holder has the
  // lock; callers see none for both.
  Result<std::optional<fs::FileLock>> lock = fs::try_lock_exclusive(path);
  if (!lock) {
    return std::nullopt;
  }
  return std::move(lock).value();
}

std::uint8_t status_code(types::Harness harness, ProbeStatus status) {
  if (harness == types::Harness::Pi) {
    switch (status) {
      case ProbeStatus::Miss:
        return 2;
      case ProbeStatus::StaleRetained:
        return 3;
      default:
        break;
    }
  }
  // The cast relies on the declaration order of `ProbeStatus`, so reordering it changes the
  // numbers: Miss is 3 here but 2 for Pi.
  return static_cast<std::uint8_t>(status);
}

void spawn_probe_refresh(const std::filesystem::path& lock_path, const std::function<bool()>& still_fresh,
                         std::string_view target, const std::optional<std::filesystem::path>& program) {
  // A held lock means a foreground probe, a worker or another spawner is at
  // work already.
  std::optional<fs::FileLock> lock = lock_file(lock_path, LockWait::FailAtOnce);
  // Freshness is tested under the lock because another process may have renewed the entry since
  // the caller read it.
  if (!lock || still_fresh()) {
    return;
  }
  std::filesystem::path worker;
  if (program) {
    worker = *program;
  } else {
    Result<std::filesystem::path> self = platform::process::current_exe();
    if (!self) {
      return;
    }
    worker = std::move(self).value();
  }
  // The worker waits for this lock, released on return, before it probes.
  std::ignore = platform::process::spawn_detached(
      worker, {"models", std::string(k_refresh_probe_command), "--target", std::string(target)});
}

}  // namespace kivo::harness::probe
