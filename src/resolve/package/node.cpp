/*
 * Resolves one package of the dependency graph and, depth first, its children. `resolve_package`
 * checks identities, records the constraint, and then uses the package's visit state to choose
 * between a fresh resolution, waiting on one in progress, and a second look at a finished one. A
 * fresh resolution tries candidates until one meets its engine requirements, registers it, and
 * only then descends. If a later constraint needs another version, the new choice is left in the
 * state as a restart payload and an error unwinds the whole descent. Registry, constraints, visits
 * and pins live in the shared `ResolverState`, so the order of the updates matters.
 */
#include "resolve/package/node.hpp"

#include "discover/discover.hpp"
#include "hash/tree_digest.hpp"
#include "paths/paths.hpp"
#include "resolve/package/candidate_report.hpp"
#include "resolve/package/requests.hpp"
#include "resolve/report.hpp"
#include "resolve/requirements/engine_requirements.hpp"
#include "source/local_path.hpp"
#include "types/harness.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kivo::resolve::package {
namespace {

constexpr std::string_view k_missing_from_registry = "resolved package missing from registry";

// One version under consideration.
struct NodeCandidate {
  source::ResolvedRef resolved;
  LocatedPackage located;
  // Moves on into a pin or into `removed_schema_hooks`; empty when nothing was staged.
  std::optional<HookNames> hooks;
  // Null when there is no staged listing to rely on; the package is then discovered without a
  // known digest.
  std::shared_ptr<const hash::TreeListing> listing;
};

// A candidate passed over for its engine requirements.
struct SkippedVersion {
  std::string version;  // its version text
  // Never empty: a version is skipped only for at least one unmet requirement.
  std::vector<UnsatisfiedRequirement> unmet;
};

bool is_path_request(const DependencyRequest& request) {
  return std::holds_alternative<DependencySource::Path>(request.source.value);
}

// Locates and stages a fetched candidate, then lets go of the checkout:
// cache entries can share a lock file, and a lease held into the next
// fetch would wait for itself forever.
Result<NodeCandidate> locate_candidate(const DependencyRequest& request, FetchedSource fetched,
                                       const NodeContext& ctx) {
  // Works out the package's folder inside the checkout first, because staging takes that location
  // over. A failure in either step returns before a candidate exists.
  KIVO_TRY(source::PackageLocation location,
           source::package_root_under_checkout(request.name, fetched.resolved.tree_path, request.subpath));
  KIVO_TRY(StagedPackage staged,
           stage_located(ctx.stager, request.name, std::move(location), fetched.resolved.commit, ctx.config,
                         ctx.options, ctx.report));
  fetched.lease.reset();
  return NodeCandidate{std::move(fetched.resolved), std::move(staged.located), std::move(staged.removed_schema_hooks),
                       std::move(staged.listing)};
}

// A selection under every constraint recorded so far; a conflict that
// engine fallbacks caused names the versions they used up.
Result<FetchedSource> select_again(const DependencyRequest& request, const NodeContext& ctx, const ResolverState& state,
                                   bool report_rejections) {
  Result<FetchedSource> selected =
      select_version(request, ctx.provider, ctx.lock, ctx.options, state.constraints, ctx.rejected, ctx.report);
  // With `report_rejections` false the plain error goes out unchanged, since no candidate has been
  // skipped for its engine in this round.
  if (selected || !report_rejections) {
    return selected;
  }
  const auto* resolution = selected.error().get_if<AppError::Resolution>();
  // Only a version conflict may be reworded; a failed fetch, for instance, must keep its own
  // error.
  if (resolution == nullptr || !std::holds_alternative<ResolutionError::VersionConflict>(resolution->error.value)) {
    return selected;
  }
  if (std::optional<ResolutionError> report = no_candidate_report(request.name, ctx.rejected, state.constraints)) {
    return AppError::Resolution{std::move(*report)};
  }
  return selected;
}

// Adds the items this request selects from the registered package to the work stack. The package
// must be in the registry by then, so the callers run it after registration.
Result<void> append_items(const DependencyRequest& request, ResolverState& state) {
  const RegisteredPackage* registered = state.registry.find(request.name);
  if (registered == nullptr) {
    return AppError::Source{request.name, std::string(k_missing_from_registry)};
  }
  std::vector<ItemRequest> items = select_items(request, *registered);
  std::move(items.begin(), items.end(), std::back_inserter(state.item_requests));
  return {};
}

// Handles a further request for a package that is already resolved. It keeps the registered
// version if that still serves, otherwise selects again under all constraints and asks for a
// restart when the outcome differs.
Result<void> revisit(const DependencyRequest& request, bool is_root, const NodeContext& ctx, ResolverState& state) {
  // A ref or a path request is not checked against the registered version here and goes straight
  // on to its items.
  bool stands = std::holds_alternative<VersionConstraint::Ref>(request.constraint.value) || is_path_request(request);
  if (!stands) {
    const RegisteredPackage* registered = state.registry.find(request.name);
    if (registered == nullptr) {
      return AppError::Source{request.name, std::string(k_missing_from_registry)};
    }
    source::ResolvedRef current = registered->package.resolved;
    const auto* semver = std::get_if<VersionConstraint::Semver>(&request.constraint.value);
    // With 1.4.0 registered, ">=1.2.0" stands and costs no new selection, while "<1.3.0" does not.
    // `Latest` never stands by this test and is always selected again.
    stands = semver != nullptr && current.version && semver::matches(semver->requirement, *current.version);
    if (!stands) {
      KIVO_TRY(FetchedSource fetched, select_again(request, ctx, state, true));
      if (ref_differs(fetched.resolved, current)) {
        // The registered candidate's staged folder is overwritten here; the
        // restart that follows discards it.
        KIVO_TRY(NodeCandidate candidate, locate_candidate(request, std::move(fetched), ctx));
        // The payload carries the new choice as a pin and must be set before the return, because
        // the error below only names the package.
        state.pending_restart = RestartPayload{
            request.name, Pin{std::move(candidate.resolved), std::move(candidate.located), std::move(candidate.hooks)}};
        // A signal more than a failure: passed up by each enclosing `resolve_package`, it abandons
        // the descent, whose registered children may belong to the replaced version.
        return AppError::ResolutionRestartNeeded{request.name};
      }
    }
  }
  if (is_root) {
    return append_items(request, state);
  }
  return {};
}

// What `candidate_loop` settles on. The manifest is none for a package without one, and `skipped`
// keeps the order in which versions were refused, empty when the first candidate passed.
struct Accepted {
  NodeCandidate candidate;
  std::optional<config::SourceManifest> manifest;
  std::vector<SkippedVersion> skipped;
};

// Takes candidates (the pin first) until one meets its engine requirements
// or none is left.
Result<Accepted> candidate_loop(const DependencyRequest& request, std::optional<Pin> pin, const NodeContext& ctx,
                                const ResolverState& state) {
  const std::string& name = request.name;
  std::vector<SkippedVersion> skipped;
  // Versions skipped in this loop: a source that offers one again would
  // never run out of candidates.
  std::vector<semver::Version> skipped_versions;
  for (;;) {
    NodeCandidate candidate;
    if (pin) {
      // Without a listing: another version may have been staged over it.
      candidate =
          NodeCandidate{std::move(pin->resolved), std::move(pin->located), std::move(pin->removed_schema_hooks),
                        nullptr};
      // Cleared so that a pin is tried once; if it fails its engine check, the next turn has to
      // select afresh instead of taking the moved-from pin.
      pin.reset();
    } else {
      // Once something has been skipped, running out of versions is reported as an engine problem
      // and not as a bare version conflict.
      KIVO_TRY(FetchedSource fetched, select_again(request, ctx, state, !skipped.empty()));
      if (fetched.resolved.version) {
        auto seen = std::find(skipped_versions.begin(), skipped_versions.end(), *fetched.resolved.version);
        if (seen != skipped_versions.end()) {
          // `skipped` and `skipped_versions` grow together, so the position in one is the index in
          // the other.
          const SkippedVersion& first = skipped[static_cast<std::size_t>(seen - skipped_versions.begin())];
          return AppError::Resolution{ResolutionError::IncompatibleSource{
              name, fmt::format("version {} requires {}; required by {}", first.version, requirement_text(first.unmet),
                                request.required_by)}};
        }
      }
      KIVO_TRY(candidate, locate_candidate(request, std::move(fetched), ctx));
    }
    KIVO_TRY(std::optional<config::SourceManifest> manifest,
             ctx.provider.read_manifest(candidate.located.package_root, ctx.report.diagnostics));
    // Without a manifest there are no engine requirements to fail, so the candidate is accepted as
    // it is.
    if (!manifest) {
      return Accepted{std::move(candidate), std::nullopt, std::move(skipped)};
    }
    requirements::EngineResult<std::vector<UnsatisfiedRequirement>> unmet =
        requirements::check_engine_requirements(manifest->package, ctx.options);
    if (!unmet) {
      return AppError::Resolution{std::move(unmet).error()};
    }
    if (unmet->empty()) {
      return Accepted{std::move(candidate), std::move(manifest), std::move(skipped)};
    }
    std::string version = version_text(candidate.resolved);
    std::string requirement = requirement_text(*unmet);
    // Frozen mode may not move off the locked version, so the first unmet requirement is final and
    // no fallback is tried.
    if (std::holds_alternative<ResolveMode::Frozen>(ctx.options.mode.value)) {
      return AppError::FrozenViolation{
          fmt::format("--frozen locked source `{}` version {} is incompatible: {}", name, version, requirement)};
    }
    // Fallback works by ruling out a version number. A branch or path without one offers nothing
    // to rule out, so it fails at once.
    if (!candidate.resolved.version) {
      return AppError::Resolution{ResolutionError::IncompatibleSource{
          name, fmt::format("version {} requires {}; required by {}", version, requirement, request.required_by)}};
    }
    // The table is passed to `select_version` on the next turn and outlives this call, which also
    // lets `resolve_fresh` ignore a pin that was rejected meanwhile.
    ctx.rejected.insert_or_assign({name, *candidate.resolved.version}, *unmet);
    diagnostic::push_warning(
        ctx.report.diagnostics, "requires-kivo-fallback",
        fmt::format("skipping `{}` {}: {}; required by {}", name, version, requirement, request.required_by));
    skipped_versions.push_back(*candidate.resolved.version);
    // If 2.1.0 and 2.0.0 are refused in turn and 1.9.0 passes, the loop returns 1.9.0 with 2.1.0
    // and 2.0.0 as skipped. The text and the list are moved here, so the warning has to be built
    // before.
    skipped.push_back(SkippedVersion{std::move(version), std::move(*unmet)});
  }
}

// Requires at least one skipped version, as it reads the first without a check. It warns when that
// first one was the locked version, then records the whole fallback in the report.
void report_fallback(const DependencyRequest& request, const Accepted& accepted, const NodeContext& ctx) {
  const std::string& name = request.name;
  std::string selected = version_text(accepted.candidate.resolved);
  const SkippedVersion& first = accepted.skipped.front();
  const lock::LockedSource* locked = ctx.lock != nullptr ? ctx.lock->find(name) : nullptr;
  if (locked != nullptr && locked->version && same_version_text(*locked->version, first.version)) {
    diagnostic::push_warning(ctx.report.diagnostics, "requires-kivo-lock-fallback",
                             fmt::format("locked `{}` {} is engine-incompatible ({}); selected {} instead", name,
                                         first.version, requirement_text(first.unmet), selected));
  }
  // Takes `selected` over by move, so the warning that prints it has to come first.
  EngineFallbackReport fallback{name, {}, std::move(selected), {}};
  for (const SkippedVersion& skipped : accepted.skipped) {
    SkippedCandidate entry{skipped.version, {}};
    for (const UnsatisfiedRequirement& unmet : skipped.unmet) {
      entry.requirements.push_back(EngineRequirement{unmet.engine, unmet.requirement});
      // Two skipped versions that both fail on the same engine add it once, at its first
      // appearance.
      if (std::find(fallback.engines.begin(), fallback.engines.end(), unmet.engine) == fallback.engines.end()) {
        fallback.engines.push_back(unmet.engine);
      }
    }
    fallback.skipped.push_back(std::move(entry));
  }
  record_engine_fallback(ctx.report, std::move(fallback));
}

// The package's folder in the checkout, as opposed to `package_root`, which may point to a staged
// copy. It becomes the parent location for the children's requests.
std::filesystem::path fetched_package_root(const std::filesystem::path& checkout_root,
                                           const std::optional<types::SourceSubpath>& subpath) {
  return subpath ? paths::join_forward_slash(checkout_root, subpath->str()) : checkout_root;
}

bool wants_all(const config::DependencyFilter& filter) {
  return std::holds_alternative<config::DependencyFilter::All>(filter.value);
}

Result<void> resolve_fresh(const DependencyRequest& request, bool is_root, const NodeContext& ctx,
                           ResolverState& state) {
  const std::string& name = request.name;
  // Marked before anything else, so that a dependency cycle leading back here finds the visit in
  // progress and does not recurse forever.
  state.visits.insert_or_assign(name, VisitInProgress{});
  std::optional<Pin> pin;
  if (auto pinned = state.pins.find(name); pinned != state.pins.end()) {
    const std::optional<semver::Version>& version = pinned->second.resolved.version;
    // A pin whose version has been rejected since is dropped, or the loop would try a known
    // failure again. A pin without a version cannot be in that table and is used.
    if (!version || ctx.rejected.find({name, *version}) == ctx.rejected.end()) {
      pin = pinned->second;
    }
  }
  KIVO_TRY(Accepted accepted, candidate_loop(request, std::move(pin), ctx, state));
  NodeCandidate& chosen = accepted.candidate;
  if (!accepted.skipped.empty()) {
    // Pinning the fallback's result lets a later visit start from it instead of repeating the
    // refused versions. These are copies, because `chosen` is still needed and is moved into the
    // registry further down.
    state.pins.insert_or_assign(name, Pin{chosen.resolved, chosen.located, chosen.hooks});
  }
  if (chosen.hooks) {
    state.removed_schema_hooks.insert_or_assign(name, *chosen.hooks);
  }
  if (!accepted.skipped.empty()) {
    report_fallback(request, accepted, ctx);
  }

  bool path_source = is_path_request(request);
  ParentLocation parent{fetched_package_root(chosen.located.checkout_root, request.subpath),
                        chosen.located.checkout_root, path_source};
  // Needs the checkout paths and the manifest, both of which are moved away at registration, so
  // the children are worked out before it.
  KIVO_TRY(std::vector<DependencyRequest> children, child_requests(name, parent, accepted.manifest, ctx.options));
  // A staged copy kept from an earlier sync comes with its tree's digest.
  KIVO_TRY(std::vector<discover::DiscoveredItem> discovered,
           chosen.listing ? discover::discover_known_tree(chosen.located.package_root, name, chosen.listing->digest())
                          : discover::discover_package(chosen.located.package_root, name));
  ItemsByKey items;
  for (const discover::DiscoveredItem& item : discovered) {
    items.emplace(std::make_pair(item.kind, item.name), item);
  }
  std::vector<std::string> dependencies;
  for (const DependencyRequest& child : children) {
    dependencies.push_back(child.name);
  }
  // Registered before the children are resolved, so that they are checked against this package's
  // identity. The moves empty `chosen`, `discovered` and `dependencies`, and nothing below may
  // read them.
  state.registry.insert_or_assign(
      name, RegisteredPackage{request.constraint,
                              ResolvedPackage{name, std::move(chosen.located), std::move(chosen.resolved),
                                              std::move(dependencies), request.identity, std::move(accepted.manifest),
                                              request.source, std::move(discovered), std::move(chosen.listing)},
                              std::move(items), request.declared_identity, path_source});
  state.identity_owners.insert_or_assign(request.identity, name);

  auto filters = state.root_filters.find(name);
  // Children count as roots only below a root package that some root request takes whole. If the
  // root asks for just one skill, its dependencies are resolved but their items are not selected
  // here.
  bool children_wanted =
      is_root && has_unfiltered_root(filters == state.root_filters.end() ? nullptr : &filters->second);
  for (const DependencyRequest& child : children) {
    if (wants_all(child.filter)) {
      KIVO_TRY_VOID(resolve_package(child, children_wanted, ctx, state));
    }
  }
  // Filtered children come after their unfiltered siblings and are never passed on as roots, so
  // this pass selects none of their items.
  for (const DependencyRequest& child : children) {
    if (!wants_all(child.filter)) {
      KIVO_TRY_VOID(resolve_package(child, false, ctx, state));
    }
  }

  std::vector<DependencyRequest> waiting;
  // Looked up only after the children, because a cycle can add waiting requests while they
  // resolve. The list is moved out before the next step replaces the entry that holds it.
  if (auto visit = state.visits.find(name); visit != state.visits.end()) {
    if (auto* in_progress = std::get_if<VisitInProgress>(&visit->second)) {
      waiting = std::move(in_progress->waiting_roots);
    }
  }
  state.visits.insert_or_assign(name, VisitResolved{});
  if (is_root) {
    KIVO_TRY_VOID(append_items(request, state));
  }
  for (const DependencyRequest& queued : waiting) {
    KIVO_TRY_VOID(append_items(queued, state));
  }
  return {};
}

}  // namespace

// The entry point for roots and children alike. It is recursive through `resolve_fresh`, and an
// error at any depth ends the whole descent.
Result<void> resolve_package(const DependencyRequest& request, bool is_root, const NodeContext& ctx,
                             ResolverState& state) {
  const std::string& name = request.name;
  if (!state.identity_owners.empty()) {
    auto owner = state.identity_owners.find(request.identity);
    // One source under two names is refused; the same name meeting its own entry again is normal
    // and passes.
    if (owner != state.identity_owners.end() && owner->second != name) {
      return AppError::Resolution{ResolutionError::DuplicateSourceIdentity{
          owner->second, name, types::display_source_identity(request.identity)}};
    }
  }
  // The reverse case: one name that two requesters declare with different sources.
  if (const RegisteredPackage* registered = state.registry.find(name);
      registered != nullptr && !types::source_eq(registered->declared_identity, request.declared_identity)) {
    return AppError::Resolution{
        ResolutionError::ConflictingIdentity{name, types::display_source_identity(registered->declared_identity),
                                             types::display_source_identity(request.declared_identity)}};
  }
  // Recorded before any selection, since `select_again` hands the whole table to `select_version`
  // and has to include this request's own constraint.
  state.constraints[name].push_back(ConstraintRecord{request.constraint, request.required_by});
  if (is_root) {
    // Also has to come before the dispatch, because `resolve_fresh` reads these filters to decide
    // whether the children count as roots.
    state.root_filters[name].push_back(request.filter);
  }
  auto visit = state.visits.find(name);
  if (visit == state.visits.end()) {
    return resolve_fresh(request, is_root, ctx, state);
  }
  if (auto* in_progress = std::get_if<VisitInProgress>(&visit->second)) {
    // A cycle, or a package met again while its children resolve: its items
    // are selected when its own resolution finishes.
    if (is_root) {
      in_progress->waiting_roots.push_back(request);
    }
    return {};
  }
  return revisit(request, is_root, ctx, state);
}

// Puts a located package through the stager with the dialect and renames its configuration asks
// for. Without a staging folder the location passes through unchanged, with neither removed hooks
// nor a listing.
Result<StagedPackage> stage_located(const PackageStager& stager, std::string_view name, LocatedPackage located,
                                    const std::optional<std::string>& commit, const config::EffectiveConfig& config,
                                    const ResolveOptions& options, ResolutionReport& report) {
  if (!options.staging_dir) {
    return StagedPackage{std::move(located), std::nullopt, nullptr};
  }
  // Null for a package the configuration does not list, such as a dependency of a dependency; it
  // then has no configured dialect and no renames.
  const config::EffectiveDependency* dependency = config.dependencies.find(name);
  types::Dialect dialect = types::detect_dialect(dependency != nullptr ? dependency->dialect : std::nullopt,
                                                 located.package_root, types::Dialect::Claude);
  RenamePairs renames = dependency != nullptr ? RenamePairs(dependency->rename) : RenamePairs();
  return stager.stage_package(name, std::move(located), commit, dialect, config.skills, renames, *options.staging_dir,
                              report);
}

// Decides whether a new selection is worth a restart. The tag and the source name are left out, so
// a difference in those alone does not cause one.
bool ref_differs(const source::ResolvedRef& next, const source::ResolvedRef& registered) {
  return next.version != registered.version || next.commit != registered.commit ||
         next.tree_path != registered.tree_path;
}

// The version if there is one, else the tag, else a fixed text for sources that have neither.
std::string version_text(const source::ResolvedRef& ref) {
  if (ref.version) {
    return semver::to_string(*ref.version);
  }
  return ref.version_tag ? *ref.version_tag : "HEAD/path";
}

bool has_unfiltered_root(const std::vector<config::DependencyFilter>* filters) {
  return filters != nullptr && std::any_of(filters->begin(), filters->end(), wants_all);
}

// Drops every leading 'v' from the locked text only, as the candidate's text is printed from a
// parsed version: locked "v1.2.0" equals "1.2.0", but "1.2" does not.
bool same_version_text(std::string_view locked, std::string_view candidate) {
  while (!locked.empty() && locked.front() == 'v') {
    locked.remove_prefix(1);
  }
  return locked == candidate;
}

}  // namespace kivo::resolve::package
