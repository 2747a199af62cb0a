#pragma once

#include <vector>

#include "config/effective_config.hpp"
#include "config/local_manifest.hpp"
#include "config/project_manifest.hpp"
#include "diagnostic/diagnostic.hpp"
#include "models/alias_table.hpp"
#include "resolve/records.hpp"

namespace kivo::sync {

// The packages whose manifests declare model aliases, with a copy of their
// tables, in merge order: a package after its dependencies; among packages
// ready together, the one reached from the earlier manifest dependency
// first (packages no manifest dependency reaches last), then by name bytes.
// A dependency cycle falls back to the graph's `package_names`.
std::vector<models::PackageAliases> alias_package_order(const resolve::ResolvedGraph& graph,
                                                        const config::EffectiveConfig& effective);

// The project's alias table for a sync: `config`'s aliases with
// `local`'s laid over them, then the packages' in `alias_package_order`,
// the first declaration of a name winning (later ones warn
// `model-alias-conflict` into `diagnostics`); the built-ins when nobody
// declares an alias.
models::AliasTable merge_model_aliases(const resolve::ResolvedGraph& graph, const config::EffectiveConfig& effective,
                                       const config::Config& config, const config::LocalConfig& local,
                                       Diagnostics& diagnostics);

}  // namespace kivo::sync
