#include "sync/execute.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "error/command_hint.hpp"
#include "discover/discover.hpp"
#include "frontmatter/skill_refs.hpp"
#include "hash/crypto_preload.hpp"
#include "hash/stat_index.hpp"
#include "paths/containment.hpp"
#include "paths/store_layout.hpp"
#include "source/cache_names.hpp"
#include "sync/prepare.hpp"
#include "sync/save_configs.hpp"
#include "sync/upgrade_hints.hpp"

namespace kivo::sync {
namespace {

// What the halt road wrote, or in a dry run would have written.
std::vector<std::string> persisted_notices(const PreparedSync& prepared, const SyncRequest& request) {
  std::string_view word = request.options.diff ? "would persist" : "persisted";
  std::vector<std::string> notices;
  if (!request.mutation) {
    if (bump_changed_constraint(request, prepared.upserts)) {
      for (const UpsertOutcome& outcome : prepared.upserts) {
        if (outcome.previous_version != outcome.version) {
          notices.push_back(fmt::format("{} bumped constraint for `{}` to `{}` in kivo.toml", word, outcome.name,
                                        outcome.version.value_or("latest")));
        }
      }
    } else {
      notices.emplace_back("nothing persisted");
    }
  } else if (const auto* removal = request.mutation->get_if<ConfigMutation::RemoveDependency>()) {
    notices.push_back(fmt::format("{} removal of direct dependency `{}` in kivo.toml", word, removal->name));
  } else if (const auto* override_ = request.mutation->get_if<ConfigMutation::SetOverride>()) {
    notices.push_back(fmt::format("{} override for `{}` to `{}` in kivo.local.toml", word, override_->name,
                                  override_->path.string()));
  } else {
    notices.push_back(fmt::format("{} config mutation", word));
  }
  return notices;
}

// The halt road: a remedy or repair request while packages still use the
// removed hook schema. Saves the manifest change (none in a dry run) and
// reports what was persisted, what blocks and what to run next; nothing is
// materialised. Consumes `prepared`, releasing the sync lock.
Result<SyncReport> take_halt_road(const config::ProjectContext& context, PreparedSync&& prepared,
                                  const SyncRequest& request, DiagnosticCollector& collector) {
  // Taken over so that the lock is released when this returns, whichever way.
  PreparedSync state = std::move(prepared);
  KIVO_TRY_VOID(save_configs(context.project_root, state, request, collector.diagnostics()));
  SyncHalt halt_record;
  halt_record.persisted = persisted_notices(state, request);
  halt_record.blockers = upgrade_hints(std::move(state.graph.removed_schema_hooks), state, request);
  halt_record.next_step = fmt::format("then run `{}`", config::command_hint("kivo sync"));
  SyncReport report = report_of_prepared(state, request, collector);
  report.recovery_halt = std::move(halt_record);
  return report;
}

}  // namespace

Result<SyncReport> execute(const config::ProjectContext& context, const SyncRequest& request) {
  return execute(context, request, SyncSteps{});
}

Result<SyncReport> execute(const config::ProjectContext& context, const SyncRequest& request, const SyncSteps& steps) {
  if (request.upgrade && request.options.frozen) {
    return AppError::InvalidRequest{"cannot use --frozen with upgrade (frozen locks versions; upgrade maximizes them)"};
  }
  if (request.mutation && request.options.frozen) {
    return AppError::InvalidRequest{"cannot modify config in --frozen mode (config change would require lock update)"};
  }
  DiagnosticCollector collector(request.verbosity);
  // Every sync hashes; its first checksum comes after the manifests are read
  // and, on a first sync, after the wait for the source's listing.
  hash::CryptoPreload crypto;
  // The checksums of files read before: read while the sync runs, saved by a
  // real one before its lock is rebuilt. The checkouts a staged copy is checked
  // against lie in the cache, maybe on another file system.
  const std::array<std::filesystem::path, 1> cache = {source::cache_root()};
  hash::ActiveStatIndex checksums(paths::StoreLayout(context.project_root).stat_index(), cache);
  // Likewise what the agents' front matter says of skills and the items
  // found in staged copies, saved once the sync is planned.
  frontmatter::keep_skill_refs_at(paths::StoreLayout(context.project_root).skill_refs());
  discover::keep_discovered_items_at(paths::StoreLayout(context.project_root).discovered_items());
  // Every output's path is checked for links on the way, often many times:
  // each folder resolved once while nothing is renamed or removed.
  paths::ResolvedFolders folders;
  KIVO_TRY(PreparedSync prepared, prepare_and_resolve(context, request, collector, steps));
  if (request.mode != SyncMode::Normal && !prepared.graph.removed_schema_hooks.empty()) {
    return take_halt_road(context, std::move(prepared), request, collector);
  }
  return steps.run_stages(context, std::move(prepared), request, collector);
}

}  // namespace kivo::sync
