#pragma once

#include <string>

#include "config/overlay.hpp"
#include "config/settings.hpp"
#include "models/alias.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// `kivo.local.toml`: what one checkout adds to or changes in the project
// manifest. Its record, reader and writer; loading and saving are the loader's.
namespace kivo::config {

// A local directory that replaces the source of the dependency named by its
// key. `path` is stored as written but for '\', read as '/'; it is resolved
// against the project root by the effective configuration.
struct OverrideEntry {
  std::string path;

  bool operator==(const OverrideEntry&) const = default;
};

// The whole local manifest; every table optional. The default record is the
// empty manifest (what a missing file reads as).
struct LocalConfig {
  types::OrderedMap<OverrideEntry> overrides;
  // Validated like the project's aliases; laid over them by name.
  models::AliasTable models;
  AgentOverlays agents;
  SkillOverlays skills;
  LocalSettings settings;

  bool operator==(const LocalConfig&) const = default;
};

// A table (`path` required, other keys skipped) or an array whose first
// element is `path` ("invalid length 0, expected struct OverrideEntry with 1
// element"); anything else is an invalid type, expected "struct OverrideEntry".
tomlio::TomlResult<OverrideEntry> deserialize_override_entry(const tomlio::Value& value);

// Reads the root table: the five tables by exact key, other top-level keys
// skipped. `settings` refuses unknown keys.
tomlio::TomlResult<LocalConfig> deserialize_local_config(const tomlio::Value& root);

// `overrides` always, then `models`, `agents`, `skills` when they have an
// entry, then `settings` when it is not empty. Fails only on a model policy
// rule whose override TOML cannot hold.
tomlio::TomlResult<tomlio::Value> serialize_local_config(const LocalConfig& config);

}  // namespace kivo::config
