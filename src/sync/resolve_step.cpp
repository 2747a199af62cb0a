#include "sync/resolve_step.hpp"

#include "paths/store_layout.hpp"
#include "resolve/bump.hpp"
#include "resolve/constraint/version_constraint.hpp"
#include "resolve/resolver.hpp"
#include "semver/requirement.hpp"
#include "source/canonical/canonical_id.hpp"
#include "source/git_cache.hpp"
#include "source/git_fetch.hpp"
#include "source/global_cache.hpp"
#include "source/parse/url.hpp"
#include "sync/config_mutation.hpp"
#include "sync/model_aliases.hpp"
#include "sync/provider.hpp"
#include "sync/stage_package.hpp"

#include <fmt/format.h>

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace kivo::sync {
namespace {

resolve::ResolveMode resolve_mode(const SyncRequest& request) {
  if (request.options.frozen) {
    return resolve::ResolveMode{resolve::ResolveMode::Frozen{}};
  }
  if (request.upgrade) {
    return resolve::ResolveMode{resolve::ResolveMode::Upgrade{request.upgrade->bump, request.upgrade->names}};
  }
  return resolve::ResolveMode{resolve::ResolveMode::Normal{}};
}

// Absolute paths only: a child's request for an overridden name and the
// provider's lookup of it must agree on the folder.
types::OrderedMap<std::filesystem::path> override_paths(const config::LocalConfig& local,
                                                        const std::filesystem::path& project_root) {
  types::OrderedMap<std::filesystem::path> paths;
  for (const auto& [name, entry] : local.overrides) {
    std::filesystem::path path(entry.path);
    paths.insert_or_assign(name, path.is_absolute() ? path : project_root / path);
  }
  return paths;
}

// The newest listed version that every requirement accepts.
const semver::Version* newest_accepted(const std::vector<resolve::AvailableVersion>& listed,
                                       const std::vector<const semver::VersionReq*>& requirements) {
  const semver::Version* best = nullptr;
  for (const resolve::AvailableVersion& candidate : listed) {
    bool accepted = true;
    for (const semver::VersionReq* requirement : requirements) {
      accepted = accepted && semver::matches(*requirement, candidate.version);
    }
    if (accepted && (best == nullptr || candidate.version > *best)) {
      best = &candidate.version;
    }
  }
  return best;
}

bool has_newer_version(const resolve::ResolvedGraph& graph, const resolve::ResolvedPackage& package,
                       const resolve::VersionListing& listing, Diagnostics& diagnostics) {
  const auto* url = std::get_if<config::DependencySource::Url>(&package.source.value);
  auto recorded = graph.constraints.find(package.name);
  if (!package.resolved.version || url == nullptr || recorded == graph.constraints.end()) {
    return false;
  }
  std::vector<const semver::VersionReq*> requirements;
  for (const resolve::ConstraintRecord& record : recorded->second) {
    if (const auto* semver = std::get_if<resolve::VersionConstraint::Semver>(&record.constraint.value)) {
      requirements.push_back(&semver->requirement);
    } else if (std::holds_alternative<resolve::VersionConstraint::Ref>(record.constraint.value)) {
      return false;
    }
  }
  Result<std::vector<resolve::AvailableVersion>> listed = listing.list_versions(url->url);
  if (!listed) {
    // git's own text arrives with the URL's password already masked.
    diagnostic::push_warning(diagnostics, "upgrade-hint-unavailable",
                             fmt::format("could not list current versions for upgrade hint on `{}` ({}): {}",
                                         package.name, source::parse::mask_url_password(url->url),
                                         listed.error().message()));
    return false;
  }
  const semver::Version* newest = newest_accepted(*listed, requirements);
  return newest != nullptr && *newest > *package.resolved.version;
}

// The `--bump` rewrite: each manifest dependency whose requirement the
// upgraded version no longer meets gets the new tag, in manifest order.
Result<void> apply_bump(PreparedSync& prepared, const UpgradeSelection& upgrade) {
  ConfigMutation::UpsertDependencies rewrite;
  for (const auto& [name, entry] : prepared.config.dependencies) {
    if (auto bumped = resolve::bump_dependency_version(upgrade.names, prepared.graph.packages, name, entry)) {
      rewrite.deps.push_back(std::move(*bumped));
    }
  }
  if (rewrite.deps.empty()) {
    return {};
  }
  KIVO_TRY(std::vector<UpsertOutcome> outcomes,
           apply_config_mutation(prepared.config.dependencies, ConfigMutation{std::move(rewrite)}));
  prepared.upserts.insert(prepared.upserts.end(), std::make_move_iterator(outcomes.begin()),
                          std::make_move_iterator(outcomes.end()));
  return {};
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 7)); }

// A tag the previous lock records for a git package that the remote now
// lists at another commit. The selection keeps or leaves the locked commit
// by its own rules; either way someone moved a release under its name.
void warn_moved_tags(const resolve::ResolvedGraph& graph, const lock::LockFile& lock,
                     const CachedSourceProvider& provider, Diagnostics& diagnostics) {
  for (const auto& [name, package] : graph.packages) {
    const auto* url = std::get_if<config::DependencySource::Url>(&package.source.value);
    const lock::LockedSource* entry = lock.dependencies.find(name);
    if (url == nullptr || entry == nullptr || !entry->url || entry->path || !entry->version || !entry->commit ||
        source::canonical::canonical_source_id(*entry->url) != source::canonical::canonical_source_id(url->url)) {
      continue;
    }
    // Not reaching the remote now says nothing about its tags.
    Result<std::optional<source::ListedTag>> listed = provider.listed_tag(url->url, *entry->version);
    if (!listed || !*listed) {
      continue;
    }
    const source::ListedTag& tag = **listed;
    if (tag.id == *entry->commit || tag.peeled == *entry->commit) {
      continue;
    }
    diagnostic::push_warning(diagnostics, "locked-tag-moved",
                             fmt::format("tag `{}` of `{}` moved from {} to {}", *entry->version, name,
                                         short_id(*entry->commit), short_id(tag.peeled.value_or(tag.id))));
  }
}

void move_report(resolve::ResolutionReport& report, DiagnosticCollector& collector) {
  diagnostic::extend(collector.diagnostics(), std::move(report.diagnostics));
  report.diagnostics.clear();
  collector.engine_fallbacks.insert(collector.engine_fallbacks.end(),
                                    std::make_move_iterator(report.engine_fallbacks.begin()),
                                    std::make_move_iterator(report.engine_fallbacks.end()));
  report.engine_fallbacks.clear();
}

// The resolution both roads share: the request's mode over the lock, the
// local overrides, and the checks of the overrides against the graph. A
// staging folder stages every candidate there.
Result<void> resolve_graph(const std::filesystem::path& root, PreparedSync& prepared, const SyncRequest& request,
                           const CachedSourceProvider& provider, std::optional<std::filesystem::path> staging_dir,
                           DiagnosticCollector& collector) {
  resolve::ResolveOptions options;
  options.overrides = override_paths(prepared.local_config, root);
  options.staging_dir = std::move(staging_dir);
  options.mode = resolve_mode(request);
  options.ignore_requires_kivo = request.options.ignore_requires_kivo;
  options.ignore_requires_halvoran = request.options.ignore_requires_halvoran;

  resolve::ResolutionReport report;
  Result<resolve::ResolvedGraph> graph = resolve::resolve(prepared.effective, provider, PackageStaging{},
                                                          &prepared.lock.dependencies, options, report);
  move_report(report, collector);
  if (!graph) {
    return std::move(graph).error();
  }
  prepared.graph = std::move(graph).value();
  // A frozen run lists no tags.
  if (!request.options.frozen) {
    warn_moved_tags(prepared.graph, prepared.lock, provider, collector.diagnostics());
  }

  if (request.mutation) {
    if (const auto* set = request.mutation->get_if<ConfigMutation::SetOverride>();
        set != nullptr && !prepared.graph.packages.contains(set->name)) {
      return AppError::Source{set->name,
                              fmt::format("dependency `{}` not found in the resolved project graph", set->name)};
    }
  }
  for (const auto& [name, entry] : prepared.local_config.overrides) {
    if (!prepared.graph.packages.contains(name)) {
      diagnostic::push_warning(
          collector.diagnostics(), "override-missing-dep",
          fmt::format("override `{}` references a dependency not in the resolved project graph", name));
    }
  }
  return {};
}

// The resolution with the refreshes of entries that already stand at their
// locked commits left until it ends, so that it runs while the remotes are
// listed. Should one of them fail, or the resolution with them, it is made
// again with every refresh at its checkout, and only its findings kept: a
// failed refresh may lead another way (a clone, a locked commit gone).
Result<void> resolve_deferring_refreshes(const std::filesystem::path& root, PreparedSync& prepared,
                                         const SyncRequest& request, const source::GlobalCache& cache,
                                         const std::filesystem::path& staging_dir, DiagnosticCollector& collector) {
  source::GlobalCache deferring = cache;
  deferring.deferred_refreshes = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  const std::size_t diagnostics = collector.diagnostics().size();
  const std::size_t fallbacks = collector.engine_fallbacks.size();
  Result<void> resolved =
      resolve_graph(root, prepared, request, CachedSourceProvider(deferring, root), staging_dir, collector);
  if (deferring.deferred_refreshes->empty() || (resolved && source::settle_deferred_refreshes(deferring))) {
    return resolved;
  }
  collector.diagnostics().resize(diagnostics);
  collector.engine_fallbacks.resize(fallbacks);
  return resolve_graph(root, prepared, request, CachedSourceProvider(cache, root), staging_dir, collector);
}

// The listings preparation started become the cache's, and go with it:
// one nobody asked for is given up when the resolution ends.
void take_started_listings(source::GlobalCache& cache, PreparedSync& prepared) {
  if (prepared.listings) {
    cache.listings = std::move(prepared.listings);
  }
}

}  // namespace

std::shared_ptr<source::RemoteListings> start_certain_listings(const config::EffectiveConfig& effective,
                                                               const SyncRequest& request) {
  if (request.options.frozen) {
    return nullptr;
  }
  // An unknown name fails the run before any source is reached.
  if (request.upgrade) {
    for (const std::string& name : request.upgrade->names) {
      if (!effective.dependencies.contains(name)) {
        return nullptr;
      }
    }
  }
  std::shared_ptr<source::RemoteListings> listings;
  for (const auto& [name, dependency] : effective.dependencies) {
    const auto* url = std::get_if<config::DependencySource::Url>(&dependency.source.value);
    if (url == nullptr ||
        std::holds_alternative<resolve::VersionConstraint::Ref>(
            resolve::constraint::parse_version_constraint(url->version).value)) {
      continue;
    }
    if (!listings) {
      listings = std::make_shared<source::RemoteListings>();
    }
    listings->start(source::normalize_git_url(url->url));
  }
  return listings;
}

Result<void> resolve_and_stage(const config::ProjectContext& context, PreparedSync& prepared,
                               const SyncRequest& request, DiagnosticCollector& collector) {
  const std::filesystem::path& root = context.project_root;
  if (request.upgrade) {
    for (const std::string& name : request.upgrade->names) {
      if (!prepared.effective.dependencies.contains(name)) {
        return AppError::Source{name, fmt::format("dependency `{}` not found in kivo.toml", name)};
      }
    }
  }
  KIVO_TRY(source::GlobalCache cache, source::open_global_cache());
  take_started_listings(cache, prepared);
  CachedSourceProvider provider(cache, root);
  KIVO_TRY_VOID(
      resolve_deferring_refreshes(root, prepared, request, cache, paths::StoreLayout(root).staging(), collector));
  prepared.upgrades_available = !request.options.frozen && request.options.upgrade_hint
                                    ? upgrade_hint(prepared.graph, provider, collector.diagnostics())
                                    : 0;
  if (request.upgrade && request.upgrade->bump) {
    KIVO_TRY_VOID(apply_bump(prepared, *request.upgrade));
  }
  // For its warnings only: the stage driver merges the table it uses again.
  std::ignore = merge_model_aliases(prepared.graph, prepared.effective, prepared.config, prepared.local_config,
                                    collector.diagnostics());
  return {};
}

Result<void> resolve_unstaged(const config::ProjectContext& context, PreparedSync& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector) {
  KIVO_TRY(source::GlobalCache cache, source::open_global_cache());
  take_started_listings(cache, prepared);
  CachedSourceProvider provider(cache, context.project_root);
  return resolve_graph(context.project_root, prepared, request, provider, std::nullopt, collector);
}

std::uint64_t upgrade_hint(const resolve::ResolvedGraph& graph, const resolve::VersionListing& listing,
                           Diagnostics& diagnostics) {
  std::uint64_t count = 0;
  for (const auto& [name, package] : graph.packages) {
    if (has_newer_version(graph, package, listing, diagnostics)) {
      ++count;
    }
  }
  return count;
}

}  // namespace kivo::sync
