/*
 * Runs the resolution as a loop of whole attempts over the root dependencies. An attempt that
 * needs a package to change its choice ends with a restart error and leaves a payload holding the
 * new pin; the loop stores that pin and starts over. Pins, rejected candidates and the report
 * outlive an attempt, while the rest of the state is rebuilt. A history of pins per package stops
 * the loop when a choice comes round again. After a clean attempt the item requests are processed,
 * the state becomes the graph, and the recorded constraints are checked against it.
 */
#include "resolve/resolver.hpp"

#include "resolve/item_requests.hpp"
#include "resolve/package/node.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace kivo::resolve {
namespace {

constexpr std::string_view k_project_manifest = "kivo.toml";

bool bumps(const ResolveOptions& options, const std::string& name) {
  // Needs upgrade mode with `bump` set; an empty name set stands for every dependency.
  const auto* upgrade = std::get_if<ResolveMode::Upgrade>(&options.mode.value);
  return upgrade != nullptr && upgrade->bump && (upgrade->names.empty() || upgrade->names.contains(name));
}

std::vector<DependencyRequest> root_requests(const config::EffectiveConfig& config, const ResolveOptions& options) {
  std::vector<DependencyRequest> roots;
  for (const auto& [name, dependency] : config.dependencies) {
    DependencyRequest request;
    const auto* url = std::get_if<DependencySource::Url>(&dependency.source.value);
    // A bumped root drops its declared version for `Latest`, and a source that is no URL has no
    // version to parse, so it gets `Latest` too.
    if (url == nullptr || bumps(options, name)) {
      request.constraint = VersionConstraint{VersionConstraint::Latest{}};
    } else {
      request.constraint = constraint::parse_version_constraint(url->version);
    }
    request.name = name;
    request.required_by = std::string(k_project_manifest);
    request.declared_identity = dependency.location;
    // The effective location is the one compared with the lock entry when a version is selected.
    request.identity = dependency.effective_location;
    request.source = dependency.source;
    request.subpath = dependency.subpath;
    request.filter = dependency.filter;
    roots.push_back(std::move(request));
  }
  return roots;
}

bool is_all(const DependencyRequest& request) {
  return std::holds_alternative<config::DependencyFilter::All>(request.filter.value);
}

// One attempt over every root, those that want all items first.
Result<void> run_attempt(const std::vector<DependencyRequest>& roots, const package::NodeContext& ctx,
                         ResolverState& state) {
  // Both passes keep the order of the root list. With roots a (filtered), b (all) and c
  // (filtered), the visiting order is b, a, c.
  for (bool first_pass : {true, false}) {
    for (const DependencyRequest& root : roots) {
      if (is_all(root) == first_pass) {
        // A restart request also leaves through this error path, so the remaining roots wait for
        // the next attempt.
        KIVO_TRY_VOID(package::resolve_package(root, true, ctx, state));
      }
    }
  }
  return {};
}

// Version (build included), tag, commit and tree path; not the source name.
bool same_state(const source::ResolvedRef& a, const source::ResolvedRef& b) {
  return a.version == b.version && a.version_tag == b.version_tag && a.commit == b.commit && a.tree_path == b.tree_path;
}

std::string oscillation_chain(const std::vector<source::ResolvedRef>& history, std::size_t from,
                              const source::ResolvedRef& next) {
  std::vector<std::string> states;
  // Starts at the earlier occurrence: with history A, B, C and next state B, `from` is 1 and the
  // text is "B -> C -> B".
  for (std::size_t i = from; i < history.size(); ++i) {
    states.push_back(format_oscillation_state(history[i]));
  }
  states.push_back(format_oscillation_state(next));
  return fmt::format("{}", fmt::join(states, " -> "));
}

// Keeps the fallbacks of resolved packages, each with its final version.
void prune_engine_fallbacks(const ResolvedGraph& graph, ResolutionReport& report) {
  std::vector<EngineFallbackReport> kept;
  for (EngineFallbackReport& fallback : report.engine_fallbacks) {
    // A package seen in an earlier attempt may be absent from the final graph, and its fallback is
    // then dropped.
    if (const ResolvedPackage* package = graph.packages.find(fallback.source)) {
      // Needed because merging keeps the version of the first record, which a later attempt may
      // have replaced.
      fallback.selected_version = package::version_text(package->resolved);
      kept.push_back(std::move(fallback));
    }
  }
  report.engine_fallbacks = std::move(kept);
}

}  // namespace

ResolvedGraph ResolvedGraph::from_state(ResolverState state) {
  ResolvedGraph graph;
  for (auto& [name, registered] : state.registry) {
    graph.package_names.push_back(name);
    // The package is moved out of the registry entry, which is why the state is taken by value.
    graph.packages.insert_or_assign(name, std::move(registered.package));
  }
  // Sorting makes the name list independent of the registry's order.
  std::sort(graph.package_names.begin(), graph.package_names.end());
  graph.root_filters = std::move(state.root_filters);
  graph.constraints = std::move(state.constraints);
  graph.removed_schema_hooks = std::move(state.removed_schema_hooks);
  return graph;
}

Result<ResolvedGraph> resolve(const config::EffectiveConfig& config, const SourceProvider& provider,
                              const PackageStager& stager, const LockedSources* lock, const ResolveOptions& options,
                              ResolutionReport& report) {
  std::vector<DependencyRequest> roots = root_requests(config, options);
  std::map<std::string, Pin> pins;
  std::map<std::string, std::vector<source::ResolvedRef>> restart_history;
  RejectedCandidates rejected;
  package::NodeContext ctx{provider, stager, lock, options, config, report, rejected};

  ResolverState state;
  for (;;) {
    // A fresh state keeps records of the abandoned attempt out of the next one; only the pins are
    // put back.
    state = ResolverState{};
    state.pins = pins;
    Result<void> attempt = run_attempt(roots, ctx, state);
    if (attempt) {
      break;
    }
    // Any other error is final and is returned unchanged.
    const auto* restart = attempt.error().get_if<AppError::ResolutionRestartNeeded>();
    if (restart == nullptr) {
      return std::move(attempt).error();
    }
    // Takes the pins the attempt ended with, before the payload's pin is added below.
    pins = state.pins;
    // Without a payload there is no new pin, and another attempt would have nothing to change.
    if (!state.pending_restart) {
      return AppError::Internal{fmt::format("missing pending restart payload for `{}`", restart->name)};
    }
    RestartPayload payload = std::move(*state.pending_restart);
    std::vector<source::ResolvedRef>& history = restart_history[payload.name];
    auto again = std::find_if(history.begin(), history.end(), [&](const source::ResolvedRef& earlier) {
      return same_state(earlier, payload.pin.resolved);
    });
    // Without this check two packages could push each other back and forth forever. Pins A, B, A
    // for one name stop at the third, reported as "A -> B -> A".
    if (again != history.end()) {
      std::size_t from = static_cast<std::size_t>(again - history.begin());
      return AppError::Resolution{ResolutionError::VersionConflict{
          payload.name, fmt::format("resolution oscillation detected for `{}`: {}", payload.name,
                                    oscillation_chain(history, from, payload.pin.resolved))}};
    }
    // The resolved ref is copied into the history first, because the next line moves the pin away.
    history.push_back(payload.pin.resolved);
    pins.insert_or_assign(payload.name, std::move(payload.pin));
  }

  KIVO_TRY_VOID(process_item_requests(state, report));
  // Copied because `from_state` consumes the whole state.
  ConstraintTable constraints = state.constraints;
  ResolvedGraph graph = ResolvedGraph::from_state(std::move(state));
  KIVO_TRY_VOID(verify_constraints(graph, constraints));
  // Runs only after success, so a failed resolution leaves the fallbacks in the report unpruned.
  prune_engine_fallbacks(graph, report);
  return graph;
}

Result<void> verify_constraints(const ResolvedGraph& graph, const ConstraintTable& constraints) {
  for (const auto& [name, package] : graph.packages) {
    auto listed = constraints.find(name);
    // A package without a version, such as one pinned to a ref, has nothing to compare.
    if (listed == constraints.end() || !package.resolved.version) {
      continue;
    }
    const semver::Version& version = *package.resolved.version;
    for (const ConstraintRecord& record : listed->second) {
      // Ref and latest constraints are passed over, as they set no version range.
      const auto* semver = std::get_if<VersionConstraint::Semver>(&record.constraint.value);
      if (semver != nullptr && !semver::matches(semver->requirement, version)) {
        return AppError::Resolution{ResolutionError::VersionConflict{
            name, fmt::format("resolved version {} does not satisfy constraint {} (required by `{}`)",
                              semver::to_string(version), semver::to_string(semver->requirement), record.required_by)}};
      }
    }
  }
  return {};
}

std::string format_oscillation_state(const source::ResolvedRef& ref) {
  std::string version = ref.version_tag ? *ref.version_tag
                        : ref.version   ? semver::to_string(*ref.version)
                                        : std::string("no-version");
  return fmt::format("{}@{}", version, ref.commit ? *ref.commit : "no-commit");
}

}  // namespace kivo::resolve
