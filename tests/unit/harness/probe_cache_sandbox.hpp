#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "harness/probe_cache.hpp"
#include "harness/probe_records.hpp"
#include "support/fake_harnesses.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::harness::probe::testing {

// A per-user cache of its own, the default lifetime, a probe time limit no
// fake reaches, and a folder of fake programs first on PATH.
struct CacheSandbox {
  test::TempDir cache;
  test::ScopedEnv cache_dir{"KIVO_CACHE_DIR", cache.path().string()};
  test::ScopedEnv ttl{"KIVO_PROBE_CACHE_TTL_SECS", std::nullopt};
  test::ScopedEnv timeout{"KIVO_PROBE_TIMEOUT_SECS", std::to_string(test::k_ample_limit_secs)};
  test::FakePrograms fakes;

  std::filesystem::path availability() const { return cache / "availability"; }
};

// A success time long past the default lifetime.
inline std::uint64_t an_hour_ago() { return now_unix_secs() - 3600; }

inline CursorProbeResult cursor_listing(std::vector<std::string> slugs) {
  return CursorProbeResult{std::move(slugs), true, std::nullopt};
}

inline OpenCodeProbeResult opencode_listing(std::vector<std::string> models) {
  return OpenCodeProbeResult{std::move(models), true, std::nullopt};
}

inline PiProbeResult pi_listing(std::set<std::string> models) {
  PiProbeResult result;
  result.binary_path = "/bin/pi";
  result.version = "pi 1.0.0";
  result.model_probe_success = true;
  result.model_slugs = std::move(models);
  return result;
}

}  // namespace kivo::harness::probe::testing
