#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/effective_config.hpp"
#include "config/local_manifest.hpp"
#include "config/overlay.hpp"
#include "config/project_manifest.hpp"
#include "config/settings.hpp"
#include "config/targets.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "models/alias.hpp"

// The two manifest files of a project, `kivo.toml` and `kivo.local.toml`,
// read from and written to the project root given (never searched for).
// Nothing is cached: each call reads or writes the file anew.
namespace kivo::config {

inline constexpr const char* k_project_manifest_file = "kivo.toml";
inline constexpr const char* k_local_manifest_file = "kivo.local.toml";
// The largest manifest read; real ones are a few kilobytes.
inline constexpr std::uint64_t k_max_manifest_bytes = std::uint64_t{16} << 20;

// Both manifests with the merged view the read-only commands need.
struct ProjectConfig {
  // As read, dependency URLs normalised.
  Config config;
  // The empty record when the file is missing.
  LocalConfig local;
  Settings settings;
  // The project's aliases and agent overlays with the local ones laid over them.
  models::AliasTable models;
  AgentOverlays agents;
  // Which key and which file supplied the target list.
  TargetSource target_source;
};

// `kivo.toml` under `project_root`. Missing: `ConfigError::NotFound`; not
// readable or not UTF-8: `ConfigError::Io`; not a regular file, a broken
// link, or larger than `k_max_manifest_bytes`: the `AppError::Io` naming
// the file; a syntax or reader error (nesting deeper than
// `tomlio::k_max_depth` included): `ConfigError::Parse`; a
// `[settings.model_visibility]` table: `ConfigError::Invalid` with the
// migration to the curated files. A scheme-less dependency URL of a dotted
// host and a path gains "https://".
Result<Config> load_config(const std::filesystem::path& project_root);

// `kivo.local.toml` under `project_root`, the empty record when missing;
// otherwise the errors of `load_config`. URLs are not touched.
Result<LocalConfig> load_local_config(const std::filesystem::path& project_root);

// Both loads (the first error ends the call), then the merge.
Result<ProjectConfig> load_project_config(const std::filesystem::path& project_root);

// Whether `error` is the `ConfigError::NotFound` of a missing `kivo.toml`.
bool is_missing_manifest(const AppError& error);

// `load_project_config`, with none for a missing `kivo.toml`: the read-only
// commands then go on with the default settings.
Result<std::optional<ProjectConfig>> load_project_config_if_present(const std::filesystem::path& project_root);

// What a save replaced: the file, and the bytes it held (none when there
// was no file).
struct ReplacedManifest {
  std::filesystem::path path;
  std::optional<std::string> bytes;
};

// Writes the whole record as `kivo.toml`, in its canonical form. The text is
// read back first and compared with `config`; a difference refuses the save
// with `ConfigError::Invalid` and the file keeps its bytes. The old file is
// read: what the record cannot hold (its comments, the keys its reader
// skipped) is gone after the save, and one warning `manifest-rewrite`
// naming it goes to `diagnostics`. An old file that cannot be read refuses
// the save with the read's error.
Result<ReplacedManifest> save_config(const std::filesystem::path& project_root, const Config& config,
                                     Diagnostics& diagnostics);

// Writes the whole record as `kivo.local.toml`, warning as `save_config`
// does; no read-back check.
Result<ReplacedManifest> save_local_config(const std::filesystem::path& project_root, const LocalConfig& local,
                                           Diagnostics& diagnostics);

// Puts back what a save replaced: the old bytes, or no file.
Result<void> restore_manifest(const ReplacedManifest& replaced);

// The refusal message of a save whose read-back record `reread` differs from
// `saved`, for the first difference in the fixed order; none when they agree
// on everything the save compares.
std::optional<std::string> roundtrip_difference(const Config& saved, const Config& reread);

// The effective configuration with "." as the project root, its diagnostics dropped.
Result<EffectiveConfig> effective_config_quiet(Config config, LocalConfig local);

}  // namespace kivo::config
