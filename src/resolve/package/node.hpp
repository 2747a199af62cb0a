#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/effective_config.hpp"
#include "error/result.hpp"
#include "resolve/options.hpp"
#include "resolve/package_stager.hpp"
#include "resolve/records.hpp"
#include "resolve/select_version.hpp"
#include "resolve/source_provider.hpp"

// One node of the dependency graph: choose its version, stage and discover
// it, register it, and recurse into its own dependencies.
namespace kivo::resolve::package {

// What every node of one resolution shares.
struct NodeContext {
  const SourceProvider& provider;
  const PackageStager& stager;
  const LockedSources* lock;  // none without a previous lock
  const ResolveOptions& options;
  const config::EffectiveConfig& config;
  ResolutionReport& report;
  RejectedCandidates& rejected;  // kept across attempts
};

// Resolves `request` into `state`. `is_root` says whether its items are
// wanted. Ends in success, an error that ends the resolution, or
// `AppError::ResolutionRestartNeeded` with `state.pending_restart` set when
// an already registered package must take another version.
Result<void> resolve_package(const DependencyRequest& request, bool is_root, const NodeContext& ctx,
                             ResolverState& state);

// Copies the candidate into the options' staging folder (the declared or
// detected dialect, the dependency's renames when the project declares
// it); without a staging folder the candidate stays where it is.
Result<StagedPackage> stage_located(const PackageStager& stager, std::string_view name, LocatedPackage located,
                                    const std::optional<std::string>& commit, const config::EffectiveConfig& config,
                                    const ResolveOptions& options, ResolutionReport& report);

// True when the refs differ in version (build included), commit or tree
// path; tags and source names are not compared.
bool ref_differs(const source::ResolvedRef& next, const source::ResolvedRef& registered);

// The version's text, else the tag, else "HEAD/path".
std::string version_text(const source::ResolvedRef& ref);

// Whether some root request of the package wants all of its items.
bool has_unfiltered_root(const std::vector<config::DependencyFilter>* filters);

// Equal once every leading lower-case "v" of `locked` is dropped.
bool same_version_text(std::string_view locked, std::string_view candidate);

}  // namespace kivo::resolve::package
