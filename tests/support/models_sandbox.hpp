#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {

// A project for the models commands with per-user cache and configuration
// folders of its own, and a PATH that holds only the fake harness programs
// the test adds: no program of the machine is found or probed.
class ModelsSandbox {
 public:
  // The project's `kivo.toml` holds `manifest`.
  explicit ModelsSandbox(std::string_view manifest = "");

  const std::filesystem::path& root() const { return m_root.path(); }
  std::filesystem::path kivo_dir() const { return m_root / ".kivo"; }
  // `KIVO_CACHE_DIR` and `KIVO_CONFIG_DIR`.
  std::filesystem::path cache_dir() const { return m_cache.path(); }
  std::filesystem::path config_dir() const { return m_config.path(); }
  FakePrograms& programs() { return m_programs; }

  // `.kivo/models-cache.json` with `models_json` (a JSON array of rows),
  // fetched `age_secs` ago, revision 1. Returns the `fetched_at` text.
  std::string write_cache(std::string_view models_json, std::uint64_t age_secs = 0) const;
  // A failed fetch on record `age_secs` ago: while it is younger than five
  // minutes no background refresh is started.
  void write_last_failure(std::string_view reason, std::uint64_t age_secs = 0) const;

  // The project's `kivo` in the project root. `env` is laid over the
  // sandbox's own variables (a none removes one).
  RunResult run(const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& env = {}) const;

 private:
  TempDir m_root;
  TempDir m_cache;
  TempDir m_config;
  FakePrograms m_programs;
};

// Unix seconds now.
std::uint64_t unix_now();

}  // namespace kivo::test
