#include "sync/link_target.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "compiler/lowering_report.hpp"
#include "compiler/native_agents/manifest.hpp"
#include "error/command_hint.hpp"
#include "config/effective_config.hpp"
#include "config/halvoran.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "lock/output_index.hpp"
#include "lock/record_outputs.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"
#include "sync/diagnostic_collector.hpp"
#include "sync/finalize.hpp"
#include "sync/link_reconcile.hpp"
#include "sync/prepare.hpp"
#include "sync/resolve_step.hpp"
#include "sync/steps.hpp"
#include "sync/targets.hpp"
#include "target/unmanaged.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;

AppError link_error(std::string_view target, std::string message) {
  return AppError::Link{std::string(target), std::move(message)};
}

// Names the files in the way: `--force` replaces them.
AppError collision_error(std::string_view target, const Diagnostics& diagnostics) {
  std::vector<std::string> items;
  for (const Diagnostic& diagnostic : diagnostics) {
    if (std::optional<std::string> item = ::kivo::target::collision_item(diagnostic)) {
      items.push_back(std::move(*item));
    }
  }
  return link_error(target,
                    fmt::format("unmanaged collision in `{}` — hand-written files would be skipped; run `{}` to "
                                "adopt; `--force` replaces each of these with the package's copy and keeps no "
                                "backup: {}",
                                target, config::command_hint(fmt::format("kivo link {} --force", target)),
                                fmt::join(items, ", ")));
}

// What stood under a target directory before the link wrote there, so that
// a refused link can take back exactly what it added.
class TargetTrace {
 public:
  static TargetTrace note(const stdfs::path& dir) {
    TargetTrace trace;
    trace.m_dir = dir;
    std::error_code ec;
    trace.m_existed = platform::fs::lstat_entry(dir, ec).kind != platform::fs::EntryKind::missing || ec;
    trace.walk(dir, "", [&](const std::string& rel, const stdfs::path&) {
      trace.m_before.insert(rel);
      return true;
    });
    return trace;
  }

  // Removes every entry that was not there when noted (the directory
  // itself when the link made it). Links are removed, never followed.
  // Best effort: the refusal that called it is what the user needs to see.
  void undo() const {
    if (!m_existed) {
      (void)platform::fs::remove_path(m_dir);
      return;
    }
    std::vector<stdfs::path> added;
    walk(m_dir, "", [&](const std::string& rel, const stdfs::path& path) {
      if (m_before.contains(rel)) {
        return true;
      }
      added.push_back(path);
      return false;
    });
    for (const stdfs::path& path : added) {
      (void)platform::fs::remove_path(path);
    }
  }

 private:
  // Calls `visit` for each entry below `dir` (its '/'-joined relative path
  // and full path); descends into real directories for which it says true.
  template <class Visit>
  static void walk(const stdfs::path& dir, const std::string& prefix, Visit&& visit) {
    Result<std::vector<std::string>> names = platform::fs::list_dir(dir);
    if (!names) {
      return;
    }
    for (const std::string& name : *names) {
      const stdfs::path path = dir / name;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      std::error_code ec;
      const bool is_dir = platform::fs::lstat_entry(path, ec).kind == platform::fs::EntryKind::directory;
      if (visit(rel, path) && is_dir) {
        walk(path, rel, visit);
      }
    }
  }

  stdfs::path m_dir;
  bool m_existed = false;
  std::set<std::string> m_before;
};

}  // namespace

void push_unique_target(std::vector<std::string>& targets, std::string_view name) {
  if (std::find(targets.begin(), targets.end(), name) == targets.end()) {
    targets.emplace_back(name);
  }
}

std::optional<Diagnostic> deprecated_agents_diagnostic(std::string_view target) {
  if (target != ".agents") {
    return std::nullopt;
  }
  return config::deprecated_agents_target_diagnostic("link target");
}

bool next_unmanaged_collision(const Diagnostics& diagnostics) {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [](const Diagnostic& d) { return d.code == "target-unmanaged-collision"; });
}

std::vector<types::AppliedAction> installed_canonical_items(const lock::LockFile& lock) {
  std::vector<types::AppliedAction> items;
  for (auto& [dest, owner] : lock.managed_root_items()) {
    types::AppliedAction item;
    item.name = paths::item_name_from_dest(dest.str(), owner.kind);
    item.kind = owner.kind;
    item.dest_path = dest.str();
    item.source = owner.source;
    item.source_checksum = owner.source_checksum;
    item.installed_checksum = owner.installed_checksum;
    // The store already holds it: an edited copy in the target stays
    // unless forced, as in a sync that changes nothing.
    item.action = types::AppliedActionKind::Skip;
    items.push_back(std::move(item));
  }
  return items;
}

Result<void> write_lock_back(const stdfs::path& project_root, const lock::LockFile& lock, Diagnostics& diagnostics) {
  KIVO_TRY(std::optional<std::string> manifest_warning,
           compiler::native_agents::write_lock_and_manifest(project_root, lock));
  if (manifest_warning) {
    diagnostic::push_warning(diagnostics, "native-agent-manifest-write", std::move(*manifest_warning));
  }
  return {};
}

Result<LinkOutcome> link_target(const config::ProjectContext& context, const std::string& target, bool force) {
  const stdfs::path& root = context.project_root;
  // The sync's own preparation: the sync lock (held until this returns),
  // both manifests, the effective configuration, the lock with what an
  // interrupted sync proved. What it finds is the sync's to report.
  SyncRequest request;
  DiagnosticCollector preparation(0);
  KIVO_TRY(PreparedSync prepared, prepare(context, request, preparation, SyncSteps{}));
  const config::Settings& settings = prepared.effective.settings;

  std::vector<std::string> targets = config::effective_targets(settings);
  push_unique_target(targets, target);
  std::vector<std::string> manifest_targets = config::effective_targets(prepared.config.settings);
  push_unique_target(manifest_targets, target);
  LinkOutcome result;
  result.settings_updated = !prepared.config.settings.targets || *prepared.config.settings.targets != manifest_targets;
  const std::vector<types::AppliedAction> items = installed_canonical_items(prepared.lock);

  DiagnosticCollector collector(0);
  std::optional<config::AgentCopySet> copies =
      config::resolve_agent_copy_harnesses(settings.halvoran.agent_copy, targets, collector.diagnostics());
  const config::NativeEmissionPlan emission =
      config::native_emission_plan(settings.agent_emission, copies, context.halvoran_managed);
  KIVO_TRY_VOID(resolve_unstaged(context, prepared, request, collector));

  // What other stages own in the target stays out of the orphan sweep in
  // every emission mode, as in a sync: the native agent files and hook
  // plugin files the lock records there.
  const std::vector<std::string> linked{target};
  const std::map<std::string, std::set<std::string>> stage_owned = stage_owned_outputs(prepared.lock, linked);
  const std::vector<types::AppliedAction> actions = actions_for_emission(items, emission);
  const TargetTrace trace = TargetTrace::note(root / target);
  auto refused = [&trace](AppError error) -> AppError {
    trace.undo();
    return error;
  };

  const TargetSyncContext stage{stage_owned.empty() ? nullptr : &stage_owned, prepared.lock, force, true};
  std::vector<types::TargetSyncOutcome> outcomes =
      sync_targets(root, paths::StoreLayout(root).root(), linked, actions, stage, collector.lowering);
  Diagnostics& diagnostics = result.diagnostics;
  diagnostics = compiler::report_halvoran_only_fields(collector.lowering);
  if (std::optional<Diagnostic> deprecated = deprecated_agents_diagnostic(target)) {
    diagnostics.push_back(std::move(*deprecated));
  }
  if (!force && next_unmanaged_collision(diagnostics)) {
    return refused(collision_error(target, diagnostics));
  }
  if (outcomes.empty()) {
    return refused(link_error(target, "target sync produced no result"));
  }
  if (!outcomes.front().errors.empty()) {
    return refused(link_error(target, fmt::format("{}", fmt::join(outcomes.front().errors, "; "))));
  }

  const NativeReconcileInput input{context,        targets,         prepared.config,
                                   prepared.local_config, prepared.effective, prepared.graph,
                                   prepared.lock,  outcomes,        force};
  compiler::native_agents::NativeProjectionReport native = reconcile_linked_target(input, collector.lowering);
  // The reconcile resolves the same settings again: its repeats of the
  // agent-copy warnings go with the other repeats.
  diagnostic::extend(diagnostics, compiler::report_halvoran_only_fields(collector.lowering));
  diagnostics = diagnostic::without_repeats(std::move(diagnostics));
  if (!native.refused.empty()) {
    std::vector<std::string> lines;
    for (const compiler::native_agents::RefusedNativeOutput& refusal : native.refused) {
      lines.push_back(refusal.message);
    }
    return refused(link_error(target, fmt::format("{}", fmt::join(lines, "; "))));
  }
  if (!force && next_unmanaged_collision(diagnostics)) {
    return refused(collision_error(target, diagnostics));
  }

  lock::LockFile& lock = prepared.lock;
  lock::record_target_outputs(lock, outcomes);
  if (auto recorded = record_native_projection(lock, native); !recorded) {
    return refused(std::move(recorded).error());
  }
  lock::sort_item_outputs(lock);
  if (Result<void> written = write_lock_back(root, lock, diagnostics); !written) {
    return refused(std::move(written).error());
  }
  if (result.settings_updated) {
    prepared.config.settings.targets = manifest_targets;
    KIVO_TRY_VOID(config::save_config(root, prepared.config, diagnostics));
  }
  result.synced = outcomes.front().synced;
  result.removed = outcomes.front().removed;
  return result;
}

}  // namespace kivo::sync
