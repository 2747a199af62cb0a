#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/install_dep.hpp"
#include "types/item_kind.hpp"

namespace kivo::sync {

// The one manifest change a request may carry. It is applied to the loaded
// manifests in memory and saved only once resolution has succeeded.
struct ConfigMutation {
  // `add` with one source: the entry upserted into `[dependencies]`.
  struct UpsertDependency {
    std::string name;
    config::InstallDep dep;
    bool operator==(const UpsertDependency&) const = default;
  };
  // `add` with several sources, and the `--bump` rewrite: upserts in order.
  struct UpsertDependencies {
    std::vector<std::pair<std::string, config::InstallDep>> deps;
    bool operator==(const UpsertDependencies&) const = default;
  };
  // `remove`: the entry dropped from `[dependencies]`.
  struct RemoveDependency {
    std::string name;
    bool operator==(const RemoveDependency&) const = default;
  };
  // `override`: the `kivo.local.toml` override of `name` set to `path`, as given.
  struct SetOverride {
    std::string name;
    std::filesystem::path path;
    bool operator==(const SetOverride&) const = default;
  };
  // `rename`: the pair (from, to) upserted into the entry's `rename` table;
  // the kind of the item at `from` tells where a pair's text leads.
  struct RenameItem {
    std::string name;
    std::string from;
    std::string to;
    types::ItemKind kind = types::ItemKind::Agent;
    bool operator==(const RenameItem&) const = default;
  };

  std::variant<UpsertDependency, UpsertDependencies, RemoveDependency, SetOverride, RenameItem> value;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  bool operator==(const ConfigMutation&) const = default;
};

// What `upgrade` asks for.
struct UpgradeSelection {
  bool bump = false;
  std::set<std::string> names;  // empty: every dependency

  bool operator==(const UpgradeSelection&) const = default;
};

// The flag block of a request.
struct SyncOptions {
  bool force = false;              // overwrite local edits, adopt unclaimed files
  bool diff = false;               // dry run: plan and report, write nothing
  bool frozen = false;             // install exactly what the lock records
  bool refresh_models = false;     // refresh the models cache in the foreground
  bool no_refresh_models = false;  // use the models cache only
  bool upgrade_hint = false;       // count dependencies with a newer version
  bool ignore_requires_kivo = false;
  bool ignore_requires_halvoran = false;

  bool operator==(const SyncOptions&) const = default;
};

// How blocked packages and a corrupt lock file are handled. The values are
// the mode's stable codes.
enum class SyncMode : std::uint8_t {
  Normal = 0,  // blocked packages are left to the later stages
  Remedy = 1,  // blocked packages stop the sync after the manifest change is saved
  Repair = 2,  // as Remedy; a corrupt lock file is replaced by an empty one
};

// What a command hands to the sync engine.
struct SyncRequest {
  std::optional<ConfigMutation> mutation;
  std::optional<UpgradeSelection> upgrade;
  SyncOptions options;
  SyncMode mode = SyncMode::Normal;
  // Detail of the launch-time field report: 0 none, 1 summary, 2 per item.
  std::uint8_t verbosity = 0;

  bool operator==(const SyncRequest&) const = default;
};

}  // namespace kivo::sync
