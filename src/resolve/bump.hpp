#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "config/install_dep.hpp"
#include "resolve/records.hpp"
#include "types/ordered_map.hpp"

namespace kivo::resolve {

// After `upgrade --bump`: the manifest entry of git dependency `name` with
// its `version` rewritten to the newly resolved tag, when `upgrade_names`
// (empty: every dependency) selects it and its declared requirement no
// longer matches the resolved version; none when the entry stays as it is
// (no url, `latest` or a ref, unresolved or untagged, already matching).
std::optional<std::pair<std::string, config::InstallDep>> bump_dependency_version(
    const std::set<std::string>& upgrade_names, const types::OrderedMap<ResolvedPackage>& packages,
    const std::string& name, const config::InstallDep& entry);

}  // namespace kivo::resolve
