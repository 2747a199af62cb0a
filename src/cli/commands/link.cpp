#include "cli/commands/link.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/output/json_output.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"
#include "compiler/harness_traits.hpp"
#include "compiler/lowering_report.hpp"
#include "compiler/native_agents/manifest.hpp"
#include "config/command_hint.hpp"
#include "config/effective_config.hpp"
#include "config/halvoran.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "lock/output_index.hpp"
#include "lock/record_outputs.hpp"
#include "paths/paths.hpp"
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
#include "text/notation.hpp"

namespace kivo::cli::link {
namespace {

namespace stdfs = std::filesystem;

// The directories that some tool reads; any other name is linked with a warning.
constexpr std::array<std::string_view, 6> k_tool_directories = {".pi",     ".codex",  ".agents",
                                                                ".claude", ".cursor", ".opencode"};

// The project's own folders: a target there would copy the store into
// itself or over adopted sources, and unlinking it would delete them.
constexpr std::array<std::string_view, 3> k_reserved_directories = {".kivo", ".kivo-src", ".git"};

std::string_view cut_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) {
    text.remove_suffix(1);
  }
  return text;
}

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

bool manifest_exists(const stdfs::path& root) {
  std::error_code ec;
  return platform::fs::stat_entry(root / config::PROJECT_MANIFEST_FILE, ec).kind != platform::fs::EntryKind::missing ||
         ec;
}

}  // namespace

std::map<std::string, std::set<std::string>> linked_target_set(const lock::LockFile& lock,
                                                               std::span<const types::TargetHarness> harnesses) {
  std::vector<std::string> names;
  names.reserve(harnesses.size());
  for (types::TargetHarness harness : harnesses) {
    names.emplace_back(compiler::harness_traits(harness).dir);
  }
  return recorded_native_agent_files(lock, names);
}

Result<std::string> validate_target_name(std::string_view target) {
  // The name becomes a folder and a line of `kivo.toml`.
  if (text::has_control_character(target)) {
    return link_error(text::escape_in_line(target), "target name must not hold control characters");
  }
  std::string_view rest = cut_trailing(cut_trailing(target, '/'), '\\');
  if (rest.empty()) {
    return link_error(target, "invalid target name");
  }
  if (rest.find_first_of("/\\") != std::string_view::npos) {
    return link_error(target, "target must be a directory name, not a path");
  }
  // White space around a dot is still the project root or its parent.
  const std::string normalised = target_harness_name(rest).target;
  if (rest == "." || rest == ".." || normalised.empty() || normalised == "." || normalised == "..") {
    return link_error(target, "invalid target name");
  }
  if (std::find(k_reserved_directories.begin(), k_reserved_directories.end(), normalised) !=
      k_reserved_directories.end()) {
    return link_error(target, fmt::format("reserved project directory `{}` cannot be a target", normalised));
  }
  return std::string(rest);
}

TargetName target_harness_name(std::string_view name) {
  config::TargetEntry entry = config::parse_target(name);
  return TargetName{std::move(entry.dir_name), entry.harness};
}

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

Result<int> run(const args::LinkArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::string cleaned, validate_target_name(args.target));
  const std::string target = target_harness_name(cleaned).target;
  const stdfs::path& root = context.project_root;
  if (!manifest_exists(root)) {
    return link_error(target, fmt::format("kivo.toml not found at {} — run `{}` first", root.string(),
                                          config::command_hint("kivo init")));
  }
  if (!json && std::find(k_tool_directories.begin(), k_tool_directories.end(), target) == k_tool_directories.end()) {
    output::print_warning(fmt::format("`{}` is not a recognized tool directory — managing anyway", target));
  }

  // The sync's own preparation: the sync lock (held until this returns),
  // both manifests, the effective configuration, the lock with what an
  // interrupted sync proved. What it finds is the sync's to report.
  sync::SyncRequest request;
  sync::DiagnosticCollector preparation(0);
  KIVO_TRY(sync::PreparedSync prepared, sync::prepare(context, request, preparation, sync::SyncSteps{}));
  const config::Settings& settings = prepared.effective.settings;

  std::vector<std::string> targets = config::effective_targets(settings);
  push_unique_target(targets, target);
  std::vector<std::string> manifest_targets = config::effective_targets(prepared.config.settings);
  push_unique_target(manifest_targets, target);
  const bool settings_updated =
      !prepared.config.settings.targets || *prepared.config.settings.targets != manifest_targets;
  const std::vector<types::AppliedAction> items = installed_canonical_items(prepared.lock);

  sync::DiagnosticCollector collector(0);
  std::optional<config::AgentCopySet> copies =
      config::resolve_agent_copy_harnesses(settings.halvoran.agent_copy, targets, collector.diagnostics());
  const config::NativeEmissionPlan emission =
      config::native_emission_plan(settings.agent_emission, copies, context.halvoran_managed);
  KIVO_TRY_VOID(sync::resolve_unstaged(context, prepared, request, collector));

  // What other stages own in the target stays out of the orphan sweep in
  // every emission mode, as in a sync: the native agent files and hook
  // plugin files the lock records there.
  const std::vector<std::string> linked{target};
  const std::map<std::string, std::set<std::string>> stage_owned = sync::stage_owned_outputs(prepared.lock, linked);
  const std::vector<types::AppliedAction> actions = sync::actions_for_emission(items, emission);
  const TargetTrace trace = TargetTrace::note(root / target);
  auto refused = [&trace](AppError error) -> AppError {
    trace.undo();
    return error;
  };

  const sync::TargetSyncContext stage{stage_owned.empty() ? nullptr : &stage_owned, prepared.lock, args.force, true};
  std::vector<types::TargetSyncOutcome> outcomes =
      sync::sync_targets(root, root / ".kivo", linked, actions, stage, collector.lowering);
  Diagnostics diagnostics = compiler::report_halvoran_only_fields(collector.lowering);
  if (std::optional<Diagnostic> deprecated = deprecated_agents_diagnostic(target)) {
    diagnostics.push_back(std::move(*deprecated));
  }
  if (!args.force && next_unmanaged_collision(diagnostics)) {
    return refused(collision_error(target, diagnostics));
  }
  if (outcomes.empty()) {
    return refused(link_error(target, "target sync produced no result"));
  }
  if (!outcomes.front().errors.empty()) {
    return refused(link_error(target, fmt::format("{}", fmt::join(outcomes.front().errors, "; "))));
  }

  const sync::NativeReconcileInput input{context,        targets,         prepared.config,
                                         prepared.local_config, prepared.effective, prepared.graph,
                                         prepared.lock,  outcomes,        args.force};
  compiler::native_agents::NativeProjectionReport native = sync::reconcile_linked_target(input, collector.lowering);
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
  if (!args.force && next_unmanaged_collision(diagnostics)) {
    return refused(collision_error(target, diagnostics));
  }

  lock::LockFile& lock = prepared.lock;
  lock::record_target_outputs(lock, outcomes);
  if (auto recorded = sync::record_native_projection(lock, native); !recorded) {
    return refused(std::move(recorded).error());
  }
  lock::sort_item_outputs(lock);
  if (Result<void> written = write_lock_back(root, lock, diagnostics); !written) {
    return refused(std::move(written).error());
  }
  if (settings_updated) {
    prepared.config.settings.targets = manifest_targets;
    KIVO_TRY_VOID(config::save_config(root, prepared.config, diagnostics));
  }

  const types::TargetSyncOutcome& outcome = outcomes.front();
  if (json) {
    using jsonio::Value;
    Value document = Value::object({{"ok", Value::boolean(true)},
                                    {"target", Value::string(target)},
                                    {"settings_updated", Value::boolean(settings_updated)},
                                    {"synced", Value::unsigned_integer(outcome.synced)},
                                    {"removed", Value::unsigned_integer(outcome.removed)},
                                    {"diagnostics", output::diagnostic_records_value(diagnostics)}});
    KIVO_TRY_VOID(output::print_json(document, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  output::print_success(
      fmt::format("managed target `{}` (synced {}, removed {})", target, outcome.synced, outcome.removed));
  for (const Diagnostic& diagnostic : diagnostics) {
    output::print_warning(diagnostic::display(diagnostic));
  }
  return 0;
}

}  // namespace kivo::cli::link
