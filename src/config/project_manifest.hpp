#pragma once

#include <optional>
#include <string>

#include "config/install_dep.hpp"
#include "config/overlay.hpp"
#include "config/settings.hpp"
#include "models/alias.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// `kivo.toml` as a whole: its record, its reader and its writer. Loading and
// saving the file is the loader's; this is the format both share.
namespace kivo::config {

// The `[package]` table, of a project or of a fetched package. Every text is
// kept as written; the two requirements are parsed only by the engine checks.
struct PackageInfo {
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> requires_kivo;
  std::optional<std::string> requires_halvoran;

  bool operator==(const PackageInfo&) const = default;
};

// `kivo.toml`. Every table is optional: an empty document is a valid
// manifest. The maps keep the file's order; names are not checked here.
struct Config {
  std::optional<PackageInfo> package;
  types::OrderedMap<InstallDep> dependencies;
  types::OrderedMap<InstallDep> local_dependencies;
  Settings settings;
  models::AliasTable models;
  AgentOverlays agents;
  SkillOverlays skills;

  bool operator==(const Config&) const = default;
};

// A table (unknown keys skipped; `name`, then `version`, required) or an
// array of at least two strings by position ("invalid length 1, expected
// struct PackageInfo with 5 elements"); anything else is an invalid type,
// expected "struct PackageInfo".
tomlio::TomlResult<PackageInfo> deserialize_package_info(const tomlio::Value& value);

// `name`, `version`, then the three optional keys when set.
tomlio::Value serialize_package_info(const PackageInfo& package);

// Reads the root table of `kivo.toml`: the seven tables by exact key, other
// top-level keys skipped unexamined. Any error of a nested reader fails the
// whole read.
tomlio::TomlResult<Config> deserialize_config(const tomlio::Value& root);

// The document in field order: `package` when present, `dependencies` always,
// `local-dependencies` when it has an entry, `settings` always, `models`,
// `agents` and `skills` when they have an entry. Fails only on a model policy
// rule whose override TOML cannot hold.
tomlio::TomlResult<tomlio::Value> serialize_config(const Config& config);

}  // namespace kivo::config
