#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "config/effective_config.hpp"
#include "config/install_dep.hpp"
#include "config/source_manifest.hpp"
#include "diagnostic/diagnostic.hpp"
#include "discover/discovered_item.hpp"
#include "resolve/constraint/version_constraint.hpp"
#include "resolve/engine_fallback.hpp"
#include "semver/version.hpp"
#include "source/git.hpp"
#include "source/local_path.hpp"
#include "source/resolved_ref.hpp"
#include "types/identity.hpp"
#include "types/item_kind.hpp"
#include "types/ordered_map.hpp"

namespace kivo::hash {
class TreeListing;
}

// The records the parts of the resolver pass between them. Tables keyed by
// package name are ordered maps, so nothing read from them depends on a
// hash order.
namespace kivo::resolve {

// One release tag of a git source; listings are oldest first.
using AvailableVersion = source::RemoteTag;

using DependencySource = config::DependencySource;

// Where a candidate's content lies: the checkout root (the `tree_path` of
// its `ResolvedRef`) and the package root under it. After staging the
// package root is the staged copy; the checkout root stays the fetched one.
using LocatedPackage = source::PackageLocation;

// The hook directory names of a package whose `hook.toml` uses the removed
// schema, sorted.
using HookNames = std::set<std::string>;

// The request for one package.
struct DependencyRequest {
  VersionConstraint constraint;
  std::string name;
  std::string required_by;  // "kivo.toml" for roots, the parent package's name for children
  types::SourceIdentity declared_identity;  // before a local override
  types::SourceIdentity identity;           // of `source`
  DependencySource source;                  // after a local override
  std::optional<types::SourceSubpath> subpath;
  config::DependencyFilter filter;
};

// A candidate kept from one attempt to the next.
struct Pin {
  source::ResolvedRef resolved;
  LocatedPackage located;
  std::optional<HookNames> removed_schema_hooks;
};

// The new choice that made an attempt stop.
struct RestartPayload {
  std::string name;
  Pin pin;
};

// One package of the resolved graph.
struct ResolvedPackage {
  std::string name;
  LocatedPackage located;
  source::ResolvedRef resolved;
  std::vector<std::string> dependencies;  // its own dependency names, in manifest order
  types::SourceIdentity identity;         // of the source used, after a local override
  std::optional<config::SourceManifest> manifest;  // none without a `kivo.toml` with `[package]`
  DependencySource source;                         // the request's, after a local override
  // The items `discover::discover_package` found at `located.package_root`
  // when the package was resolved, in its order, so that planning need not
  // walk the same tree again; none for a package put together elsewhere.
  std::optional<std::vector<discover::DiscoveredItem>> discovered;
  // What the staged copy at `located.package_root` held when resolving
  // found it as staging would make it; none when it was staged anew.
  std::shared_ptr<const hash::TreeListing> staged_listing;
};

// Discovered items by (kind, name). The map's order is discovery's order:
// kind, then name bytewise, and discovery never yields a pair twice.
using ItemsByKey = std::map<std::pair<types::ItemKind, std::string>, discover::DiscoveredItem>;

// A package resolved in the current attempt.
struct RegisteredPackage {
  VersionConstraint constraint;  // of the request that resolved it
  ResolvedPackage package;
  ItemsByKey items;
  types::SourceIdentity declared_identity;
  bool path_source = false;  // the request's source is a path
};

// One wanted agent or skill of another package.
struct ItemRequest {
  VersionConstraint constraint;
  std::string package;
  std::string item;
  std::string required_by;
  bool path_source = false;
  types::ItemKind kind = types::ItemKind::Agent;
};

// Candidate versions skipped for their engine requirements, for the whole
// resolution: never offered again.
using RejectedCandidates = std::map<std::pair<std::string, semver::Version>, std::vector<UnsatisfiedRequirement>>;

// What a resolution reports besides its result; kept also when it fails.
struct ResolutionReport {
  Diagnostics diagnostics;
  std::vector<EngineFallbackReport> engine_fallbacks;
};

// A package met again while it is being resolved, and the root requests
// that arrived for it meanwhile.
struct VisitInProgress {
  std::vector<DependencyRequest> waiting_roots;
};
struct VisitResolved {};
using Visit = std::variant<VisitInProgress, VisitResolved>;

struct ConstraintRecord {
  VersionConstraint constraint;
  std::string required_by;
};

// The first request of one item in the item-request pass.
struct SeenItem {
  VersionConstraint constraint;
  source::ResolvedRef resolved;
};

// The first item request seen for a package.
struct ItemPackageVersion {
  VersionConstraint constraint;
  source::ResolvedRef resolved;
  std::string required_by;
};

using ItemPackageVersions = std::map<std::string, ItemPackageVersion>;

// The state of one attempt: created empty (with a copy of the resolver's
// pins) at its start, dropped or turned into the graph at its end.
struct ResolverState {
  std::map<std::string, Visit> visits;
  std::unordered_map<types::SourceIdentity, std::string, types::SourceIdentityHash, types::SourceIdentityEq>
      identity_owners;
  std::map<std::string, std::vector<ConstraintRecord>> constraints;  // in arrival order
  std::map<std::string, std::vector<config::DependencyFilter>> root_filters;
  std::map<std::pair<std::string, std::string>, SeenItem> seen_items;  // (package, item)
  ItemPackageVersions item_package_versions;
  std::map<std::string, Pin> pins;
  std::map<std::string, HookNames> removed_schema_hooks;
  types::OrderedMap<RegisteredPackage> registry;  // in registration order
  std::vector<ItemRequest> item_requests;
  std::optional<RestartPayload> pending_restart;
};

// The result of a resolution.
struct ResolvedGraph {
  types::OrderedMap<ResolvedPackage> packages;  // in registration order
  std::vector<std::string> package_names;       // sorted bytewise
  std::map<std::string, std::vector<config::DependencyFilter>> root_filters;
  std::map<std::string, std::vector<ConstraintRecord>> constraints;
  std::map<std::string, HookNames> removed_schema_hooks;

  // Consumes the final state of a resolution: its registered packages, in
  // registration order, with their root filters, constraints and hooks on
  // the removed schema.
  static ResolvedGraph from_state(ResolverState state);
};

}  // namespace kivo::resolve
