#pragma once

#include <string>

#include "config/effective_config.hpp"
#include "error/result.hpp"
#include "resolve/options.hpp"
#include "resolve/package_stager.hpp"
#include "resolve/records.hpp"
#include "resolve/select_version.hpp"
#include "resolve/source_provider.hpp"

namespace kivo::resolve {

// Resolves the project's dependency table (roots that want every item
// first) into one package per reachable name, restarting while a package
// must change its choice, then follows the wanted items and their skill
// references and checks every recorded requirement against the result.
// Sources are reached only through `provider`; every candidate is staged
// through `stager` when `options.staging_dir` is set. `lock` is the previous
// lock's `dependencies`, none without one. Warnings and engine fallbacks go
// to `report`, which keeps them also when the resolution fails.
Result<ResolvedGraph> resolve(const config::EffectiveConfig& config, const SourceProvider& provider,
                              const PackageStager& stager, const LockedSources* lock, const ResolveOptions& options,
                              ResolutionReport& report);

// Fails on the first package whose resolved version misses a `Semver`
// constraint recorded for it (packages in registration order).
Result<void> verify_constraints(const ResolvedGraph& graph, const ConstraintTable& constraints);

// "{tag, else version, else no-version}@{commit, else no-commit}".
std::string format_oscillation_state(const source::ResolvedRef& ref);

}  // namespace kivo::resolve
