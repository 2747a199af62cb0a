#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "semver/version.hpp"
#include "types/ordered_map.hpp"

namespace kivo::resolve {

// How locked versions are treated. The variant index is the mode's code.
struct ResolveMode {
  // A locked version stays while it satisfies the constraints.
  struct Normal {
    bool operator==(const Normal&) const = default;
  };
  // The lock must be followed exactly; every departure is an error.
  struct Frozen {
    bool operator==(const Frozen&) const = default;
  };
  // The named dependencies (all when `names` is empty) ignore their locked
  // versions; with `bump` also the version written in the manifest.
  struct Upgrade {
    bool bump = false;
    std::set<std::string> names;
    bool operator==(const Upgrade&) const = default;
  };

  std::variant<Normal, Frozen, Upgrade> value;

  bool operator==(const ResolveMode&) const = default;
};

// The options of one resolution run; read only while it runs.
struct ResolveOptions {
  // `kivo.local.toml`'s path overrides by dependency name, in file order.
  types::OrderedMap<std::filesystem::path> overrides;
  // `.kivo/staging` of the project: when set, every fetched candidate is staged.
  std::optional<std::filesystem::path> staging_dir;
  ResolveMode mode;
  // In place of the program's own release in `requires-kivo` checks.
  std::optional<semver::Version> running_kivo_version;
  // In place of `HALVORAN_VERSION` in `requires-halvoran` checks.
  std::optional<semver::Version> running_halvoran_version;
  bool ignore_requires_kivo = false;
  bool ignore_requires_halvoran = false;
};

}  // namespace kivo::resolve
