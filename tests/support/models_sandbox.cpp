/*
 * Lays out a project's files in temporary folders and runs the program there with a controlled
 * environment. A test writes the state it wants first, then calls `run`. Records are stamped
 * relative to the current time, so tests choose an age and not a date.
 */
#include "support/models_sandbox.hpp"

#include <chrono>

namespace kivo::test {

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

ModelsSandbox::ModelsSandbox(std::string_view manifest) { write_file(m_root / "kivo.toml", manifest); }

std::string ModelsSandbox::write_cache(std::string_view models_json, std::uint64_t age_secs) const {
  // The subtraction is unsigned, so `age_secs` must not exceed the current Unix time.
  std::string fetched_at = std::to_string(unix_now() - age_secs);
  write_file(kivo_dir() / "models-cache.json",
             "{\"models\": " + std::string(models_json) + ", \"fetched_at\": \"" + fetched_at + "\", \"revision\": 1}");
  return fetched_at;
}

void ModelsSandbox::write_last_failure(std::string_view reason, std::uint64_t age_secs) const {
  // `reason` is pasted in unescaped, so a quote or backslash in it would break the JSON.
  write_file(kivo_dir() / ".models-cache.last-fail",
             "{\"at\":" + std::to_string(unix_now() - age_secs) + ",\"reason\":\"" + std::string(reason) + "\"}");
}

RunResult ModelsSandbox::run(const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env) const {
  RunOptions options;
  options.cwd = root();
  // The entries without a value remove what the child would inherit from the machine's own
  // environment.
  options.env = {
      {"PATH", m_programs.dir().string()},
      {"KIVO_CACHE_DIR", m_cache.path().string()},
      {"KIVO_CONFIG_DIR", m_config.path().string()},
      {"KIVO_OFFLINE", std::nullopt},
      {"KIVO_PROBE_CACHE_TTL_SECS", std::nullopt},
      {"KIVO_PROBE_TIMEOUT_SECS", std::to_string(k_ample_limit_secs)},
      {"KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", std::to_string(k_ample_limit_secs)},
      {"HALVORAN_MANAGED", std::nullopt},
      {"NO_COLOR", "1"},
  };
  // Laid on last, so a test's entry wins over the defaults above.
  for (const auto& [name, value] : env) {
    options.env[name] = value;
  }
  return run_kivo(args, options);
}

}  // namespace kivo::test
