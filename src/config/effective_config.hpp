#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/install_dep.hpp"
#include "config/local_manifest.hpp"
#include "config/overlay.hpp"
#include "config/project_manifest.hpp"
#include "config/settings.hpp"
#include "config/targets.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "types/dest_path.hpp"
#include "types/identity.hpp"
#include "types/item_kind.hpp"
#include "types/ordered_map.hpp"

// The one validated view of a project that the mutating pipeline and the
// project checks work from: both manifests merged, every dependency checked
// and located.
namespace kivo::config {

// Where a dependency is fetched from.
struct DependencySource {
  struct Url {
    // As normalised on load.
    std::string url;
    std::optional<std::string> version;
    bool operator==(const Url&) const = default;
  };
  struct Path {
    std::filesystem::path path;
    bool operator==(const Path&) const = default;
  };

  std::variant<Url, Path> value;

  bool operator==(const DependencySource&) const = default;
};

// Where a source resolves to: the canonical source id of a URL, or the
// (canonical when possible) directory of a path, with the subpath carried.
using DependencyLocation = types::SourceIdentity;

struct EffectiveDependency {
  // Old name to new name, in the table's order.
  std::vector<std::pair<std::string, std::string>> rename;
  // Of the source declared in the manifest.
  DependencyLocation location;
  // Of `source`.
  DependencyLocation effective_location;
  // The local override's path when `kivo.local.toml` has one for this name,
  // else the declared source.
  DependencySource source;
  std::optional<types::SourceSubpath> subpath;
  DependencyFilter filter;
  std::optional<types::Dialect> dialect;
};

struct EffectiveConfig {
  // `[dependencies]` in file order, then `[local-dependencies]`; names unique.
  types::OrderedMap<EffectiveDependency> dependencies;
  // Local settings laid over the project's.
  Settings settings;
  // The project's skill overlays with the local ones laid over them by name.
  SkillOverlays skills;
  Diagnostics diagnostics;
};

struct MergedSettings {
  Settings settings;
  // Which key and which manifest supplied the target list.
  TargetSourceField field = TargetSourceField::None;
  TargetSourceOrigin origin = TargetSourceOrigin::Unset;
};

// Every key set in the local settings replaces the project's value whole
// (the two `halvoran` sub-tables separately). A local `targets` makes the
// local manifest the target origin; a local `managed_root` does so only
// while no `targets` is set.
MergedSettings merge_local_settings(const LocalSettings& local, const Settings& project);

// A table of named entries (aliases, overlays) with the local manifest's laid
// over it: a local entry replaces the project's of the same name in place,
// new names follow in the local order.
template <class V>
types::OrderedMap<V> entries_laid_over(types::OrderedMap<V> project, const types::OrderedMap<V>& local) {
  for (const auto& [name, entry] : local) {
    project.insert_or_assign(name, entry);
  }
  return project;
}

// Merges the settings, warns about a deprecated `.agents` target, checks
// every dependency entry (reserved and repeated names, exactly one of `url`
// and `path`, the item filter) and locates it, applying a local override.
// The first failing entry, in table order, is the error.
Result<EffectiveConfig> build_effective_config(Config config, LocalConfig local,
                                               const std::filesystem::path& project_root);

// A path joined under `project_root` unless absolute, canonicalised when it
// exists; a URL's canonical source id. Never fails.
DependencyLocation resolve_dependency_location(const std::filesystem::path& project_root,
                                               const DependencySource& source,
                                               const std::optional<types::SourceSubpath>& subpath);

// The `deprecated-agents-target` warning; `key` is the settings key where
// ".agents" was found.
Diagnostic deprecated_agents_target_diagnostic(std::string_view key);

}  // namespace kivo::config
