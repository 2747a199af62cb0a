#include "sync/finalize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "compiler/native_agents/manifest.hpp"
#include "error/command_hint.hpp"
#include "config/targets.hpp"
#include "hash/sha256.hpp"
#include "hash/stat_index.hpp"
#include "lock/output_index.hpp"
#include "lock/rebuild.hpp"
#include "lock/record_outputs.hpp"
#include "lock/recorded_path.hpp"
#include "models/alias_table.hpp"
#include "models/catalog_cache/catalog_view.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/refresh_modes.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "platform/fs/remove.hpp"
#include "sync/lock_packages.hpp"
#include "sync/model_aliases.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/steps.hpp"
#include "sync/unmanaged.hpp"
#include "types/path_text.hpp"

namespace kivo::sync {
namespace {

std::vector<NativeAgentPath> native_removed_paths(const compiler::native_agents::NativeProjectionReport& native) {
  std::vector<NativeAgentPath> out;
  out.reserve(native.removed.size());
  for (const auto& removed : native.removed) {
    out.push_back(NativeAgentPath{removed.target_root, removed.dest_path});
  }
  return out;
}

// The identities of the native agent files in place after the run.
lock::OutputIdentitySet native_identities(std::span<const types::NativeAgentFile> outputs) {
  lock::OutputIdentitySet identities;
  for (const types::NativeAgentFile& output : outputs) {
    identities.insert(output.target_root, output.native_dest);
  }
  return identities;
}

// A native file removed for one item and written again for another (an
// agent renamed keeps its front-matter name, so its file) is in place, not
// gone: neither the lock nor the report may count it removed.
void drop_rewritten(compiler::native_agents::NativeProjectionReport& native) {
  if (native.removed.empty()) {
    return;
  }
  const lock::OutputIdentitySet written = native_identities(native.outputs);
  std::erase_if(native.removed, [&](const compiler::native_agents::RemovedNativeOutput& removed) {
    return written.contains(removed.target_root, removed.dest_path);
  });
}

// The native files this run changed: none recorded at their place before,
// recorded with other bytes, or written again (a hand edit repaired).
std::vector<NativeAgentPath> native_emitted_paths(const compiler::native_agents::NativeProjectionReport& native,
                                                  const lock::LockFile& previous) {
  // What `LockFile::output_differs` finds, each output looked up once: the
  // first record of each place, in item order, keyed by the lock's own texts.
  std::unordered_map<lock::detail::OutputKeyView, const lock::OutputRecord*, lock::detail::OutputKeyViewHash> recorded;
  for (const auto& [key, item] : previous.items) {
    for (const lock::OutputRecord& output : item.outputs) {
      recorded.emplace(lock::detail::OutputKeyView{output.target_root, output.dest_path.str()}, &output);
    }
  }
  std::vector<NativeAgentPath> out;
  for (const types::NativeAgentFile& output : native.outputs) {
    const std::string dest = types::forward_slashes(output.native_dest);
    auto found = recorded.find(lock::detail::OutputKeyView{output.target_root, dest});
    const std::string* checksum = found == recorded.end() ? nullptr : found->second->state.installed_checksum();
    if (output.written || checksum == nullptr || hash::digest_of_checksum(*checksum) != output.checksum) {
      out.push_back(NativeAgentPath{std::string(output.target_root), output.native_dest});
    }
  }
  return out;
}

// An agent (and a hook kept outside "hooks/") is one file; everything else
// may be a folder.
Result<void> remove_tombstoned(const std::filesystem::path& path, const lock::Tombstone& tombstone) {
  bool single_file = tombstone.kind == types::ItemKind::Agent ||
                     (tombstone.kind == types::ItemKind::Hook && !tombstone.dest_path.str().starts_with("hooks/"));
  if (!single_file) {
    return platform::fs::remove_path(path);
  }
  return platform::fs::remove_file(path, "remove");
}

// The models cache after a sync: refreshed in the background when stale,
// in the foreground with `--refresh-models`, left alone with
// `--no-refresh-models`. Problems are warnings; only the refused pair of
// flags is an error.
Result<void> refresh_models_cache(const std::filesystem::path& project_root, const config::Settings& settings,
                                  const SyncOptions& options, Diagnostics& diagnostics) {
  KIVO_TRY(models::RefreshModes modes, models::refresh_modes_from_flags(options.refresh_models, options.no_refresh_models));
  Result<models::catalog_cache::CatalogView> view = models::catalog_cache::ensure_catalog(
      paths::StoreLayout(project_root).root(), config::models_cache_ttl_hours(&settings), modes.catalog,
      config::catalog_providers_or_default(&settings));
  if (!view) {
    push_warning(diagnostics, "models-cache-refresh", fmt::format("failed to refresh models cache: {}", view.error().message()));
  } else if (std::optional<std::string> warning = models::catalog_cache::catalog_warning(view->status)) {
    push_warning(diagnostics, "models-cache-refresh", std::move(*warning));
  }
  return {};
}

void report_missing_skills(const std::vector<rewrite::MissingSkillRef>& missing, Diagnostics& diagnostics) {
  for (const rewrite::MissingSkillRef& ref : missing) {
    if (ref.suggestion) {
      push_warning(diagnostics, "missing-skill",
                   fmt::format("agent `{}` references missing skill `{}` (did you mean `{}`?)", ref.agent, ref.skill,
                               *ref.suggestion));
    } else {
      push_warning(diagnostics, "missing-skill",
                   fmt::format("agent `{}` references missing skill `{}`", ref.agent, ref.skill));
    }
  }
}

// Items installed where no harness reads them: once per run, with the
// command that gives the project a harness target.
void report_no_harness_target(const config::Settings& settings, const std::vector<AppliedAction>& applied,
                              Diagnostics& diagnostics) {
  bool wrote = std::any_of(applied.begin(), applied.end(),
                           [](const AppliedAction& action) { return types::writes(action.action); });
  if (!wrote || !config::target_indices(settings).empty()) {
    return;
  }
  push_warning(diagnostics, "no-harness-target",
               fmt::format("no harness target is configured, so the items stay in `.kivo/` where no harness reads "
                           "them; run `{}` (or another harness folder: .codex, .cursor, .opencode, .pi) to add one",
                           config::command_hint("kivo link .claude")));
}

// What a real run leaves behind: the new lock built from the stages'
// records, the tombstoned outputs removed from disk, `kivo.lock` and
// `native-agents.json` written, the manifest change kept, and then the
// journal deleted. `--frozen` installs what the lock says and leaves its
// bytes alone (only `native-agents.json` is written, from the lock as
// loaded): a fresh checkout elsewhere, or an item kept across an upgrade,
// would otherwise rewrite a path or a version it records.
Result<void> write_outcome(const config::ProjectContext& context, StageRecord& record, bool frozen,
                           DiagnosticCollector& collector) {
  PreparedSync& prepared = record.plan.prepared;
  const lock::LockFile& previous = prepared.lock;
  Diagnostics& diagnostics = collector.diagnostics();

  // A cache: a failed save only costs the next run its reads. No file is
  // read through it from here on, and its entries would otherwise be held
  // while the new lock is built next to the old, the memory peak of a large
  // project.
  if (hash::StatIndex* checksums = hash::current_stat_index()) {
    std::ignore = checksums->save();
    checksums->release();
  }

  models::AliasTable aliases =
      models::collect_dependency_aliases(alias_package_order(prepared.graph, prepared.effective));
  KIVO_TRY(lock::LockFile next,
           lock::build_from_actions(lock_packages(prepared.graph), record.applied, previous,
                                    compiler::config_entries::target_records_to_lock(
                                        record.config_entries.owned_entries)));
  next.dependency_model_aliases = std::move(aliases);

  lock::record_target_outputs(next, record.targets);
  next.remove_outputs(record.config_entries.removed_plugin_files);
  KIVO_TRY_VOID(lock::record_native_outputs(next, record.config_entries.written_plugin_files));
  KIVO_TRY(std::vector<lock::OutputIdentity> native_removed, record_native_projection(next, record.native));

  std::vector<lock::OutputIdentity> removal;
  for (const TargetSyncOutcome& target : record.targets) {
    for (const std::string& path : target.removed_paths) {
      removal.emplace_back(target.target, path);
    }
  }
  removal.insert(removal.end(), record.config_entries.removed_plugin_files.begin(),
                 record.config_entries.removed_plugin_files.end());
  removal.insert(removal.end(), native_removed.begin(), native_removed.end());
  // A later stage may write again what an earlier one removed (a renamed
  // agent's native file, named after its front matter, lies where the old
  // item's was): what stands written stays recorded.
  if (!removal.empty()) {
    lock::OutputIdentitySet rewritten = native_identities(record.native.outputs);
    for (const types::NativeOutputRecord& output : record.config_entries.written_plugin_files) {
      rewritten.insert(output.target_root, output.native_dest);
    }
    std::erase_if(removal,
                  [&](const lock::OutputIdentity& gone) { return rewritten.contains(gone.first, gone.second); });
  }
  std::vector<lock::OutputIdentity> swept =
      remove_tombstones(context.project_root, previous, next, diagnostics, &record.swept);
  removal.insert(removal.end(), swept.begin(), swept.end());
  // A target no longer configured (an unlink stopped before it wrote the
  // lock, a target taken out of kivo.toml by hand) keeps no record: the
  // lock would name as installed what no sync looks after any more.
  const std::vector<std::string> targets = config::effective_targets(prepared.effective.settings);
  const std::vector<lock::OutputIdentity> unconfigured = next.outputs_outside(targets);
  removal.insert(removal.end(), unconfigured.begin(), unconfigured.end());
  lock::retain_outputs(next, previous, removal);
  lock::sort_item_outputs(next);

  std::optional<std::string> manifest_warning;
  if (frozen) {
    manifest_warning = compiler::native_agents::write_manifest(context.project_root, previous);
  } else {
    KIVO_TRY(manifest_warning, compiler::native_agents::write_lock_and_manifest(context.project_root, next));
  }
  // The lock now records what the saved manifest asked for.
  prepared.manifest_rollback.keep();
  if (manifest_warning) {
    push_warning(diagnostics, "native-agent-manifest-write", std::move(*manifest_warning));
  }
  platform::crash_point("manifest-written");
  // Only once the new lock is on disk: until then the journal is what lets
  // the next sync recover.
  return recovery::remove_journal(context.project_root);
}

}  // namespace

Result<std::vector<lock::OutputIdentity>> record_native_projection(
    lock::LockFile& lock, const compiler::native_agents::NativeProjectionReport& native) {
  std::vector<lock::OutputIdentity> removed;
  removed.reserve(native.removed.size() + native.released.size());
  for (const auto* outputs : {&native.removed, &native.released}) {
    for (const compiler::native_agents::RemovedNativeOutput& output : *outputs) {
      removed.emplace_back(output.target_root, output.dest_path);
    }
  }
  lock.remove_outputs(removed);
  KIVO_TRY_VOID(lock::record_native_outputs(lock, native.owners, native.outputs));
  return removed;
}

std::vector<lock::OutputIdentity> remove_tombstones(const std::filesystem::path& project_root,
                                                    const lock::LockFile& previous, const lock::LockFile& next,
                                                    Diagnostics& diagnostics, std::vector<TargetFileChange>* deleted) {
  std::vector<lock::OutputIdentity> removed;
  for (const lock::Tombstone& tombstone : lock::tombstones_to_sweep(previous, next)) {
    // A committed lock is outside input: it must not steer a deletion out
    // of the project.
    auto checked = lock::check_recorded_path(project_root, tombstone.target_root, tombstone.dest_path);
    if (!checked) {
      push_warning(diagnostics, "tombstone-remove",
                   fmt::format("could not remove tombstoned output `{}`: {}",
                               (project_root / tombstone.target_root / tombstone.dest_path.str()).string(),
                               checked.error().message()));
      continue;
    }
    const bool existed = path_exists(*checked);
    Result<void> gone = remove_tombstoned(*checked, tombstone);
    if (!gone) {
      push_warning(diagnostics, "tombstone-remove",
                   fmt::format("could not remove tombstoned output `{}`: {}", checked->string(), gone.error().message()));
      continue;
    }
    removed.emplace_back(tombstone.target_root, tombstone.dest_path.str());
    if (existed && deleted != nullptr) {
      deleted->push_back(TargetFileChange{tombstone.target_root, tombstone.dest_path.str(),
                                          std::string(types::display_item_kind(tombstone.kind)),
                                          TargetFileChangeKind::Removed});
    }
  }
  return removed;
}

Result<SyncReport> finalize(const config::ProjectContext& context, StageRecord&& record, const SyncRequest& request,
                            DiagnosticCollector& collector) {
  // Taken over so that the sync lock goes with it on every way out.
  StageRecord state = std::move(record);
  PreparedSync& prepared = state.plan.prepared;
  drop_rewritten(state.native);
  // Against the lock as loaded, before this run's is built.
  std::vector<NativeAgentPath> emitted = native_emitted_paths(state.native, prepared.lock);
  if (!request.options.diff) {
    KIVO_TRY_VOID(write_outcome(context, state, request.options.frozen, collector));
    KIVO_TRY_VOID(refresh_models_cache(context.project_root, prepared.effective.settings, request.options,
                                       collector.diagnostics()));
  }
  report_missing_skills(state.plan.missing_skills, collector.diagnostics());
  report_no_harness_target(prepared.effective.settings, state.applied, collector.diagnostics());

  SyncReport report = report_of_prepared(prepared, request, collector);
  report.applied = std::move(state.applied);
  report.targets = std::move(state.targets);
  report.native_removed = native_removed_paths(state.native);
  report.native_emitted = std::move(emitted);
  for (const TargetSyncOutcome& target : report.targets) {
    report.target_files.insert(report.target_files.end(), target.changes.begin(), target.changes.end());
  }
  report.target_files.insert(report.target_files.end(), state.config_entries.changed_files.begin(),
                             state.config_entries.changed_files.end());
  report.target_files.insert(report.target_files.end(), state.swept.begin(), state.swept.end());
  return report;
}

}  // namespace kivo::sync
