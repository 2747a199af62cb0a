#pragma once

#include <string>
#include <vector>

#include "config/install_dep.hpp"
#include "config/local_manifest.hpp"
#include "error/result.hpp"
#include "sync/report.hpp"
#include "sync/request.hpp"
#include "types/ordered_map.hpp"

// A request's manifest change applied to the loaded records, in memory.
// Only `[dependencies]` of `kivo.toml` and the overrides of
// `kivo.local.toml` are touched; `[local-dependencies]` is never consulted.
namespace kivo::sync {

// Applies `mutation` to `dependencies`. The outcomes of the upserts, in
// order; none for the other variants. `RemoveDependency` and `RenameItem` of
// a name the table lacks fail with `AppError::Source` "dependency `{}` not
// found in kivo.toml", leaving the table as it was. `RenameItem` gives the
// new text to the pair that put the item where it is, else sets a pair
// keyed by the item's first place. `SetOverride` changes nothing here.
Result<std::vector<UpsertOutcome>> apply_config_mutation(types::OrderedMap<config::InstallDep>& dependencies,
                                                         const ConfigMutation& mutation);

// Sets the override of a `SetOverride` (in place when the name has one,
// appended otherwise); every other variant leaves `local` unchanged.
void apply_local_override(config::LocalConfig& local, const ConfigMutation& mutation);

// A new name is appended as given. A present one keeps its place, its
// `subpath` and its `dialect`; `url`, `path` and `version` are replaced, also
// by absent values; the filter only when `dep`'s sets something, and then
// without its `rename` table, which is always kept.
UpsertOutcome upsert_dependency(types::OrderedMap<config::InstallDep>& dependencies, const std::string& name,
                                const config::InstallDep& dep);

}  // namespace kivo::sync
