/*
 * Brings the MCP server entries, hook entries and hook plugin files of each target in line with
 * what the project and its packages ask for, and returns the records of what is owned afterwards.
 * `apply` loads the candidates, plans every target that has an adapter, and compares the plan with
 * the lock's records; a dry run reports stale entries and stops there. Otherwise it removes old
 * entries, then stale plugin files, then writes the entry groups and last the plugin files. The
 * removal outcomes link these steps: a failed removal blocks the entry write for the same target
 * and surface, and its records stay owned.
 */
#include "compiler/config_entries/stage.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <set>
#include <span>
#include <utility>

#include "compiler/config_entries/candidates.hpp"
#include "compiler/config_entries/entries.hpp"
#include "compiler/config_entries/plugin_files.hpp"
#include "compiler/config_entries/precedence.hpp"
#include "compiler/config_entries/resolve/resolve.hpp"
#include "compiler/hooks/fragment.hpp"
#include "config/targets.hpp"
#include "lock/recorded_path.hpp"
#include "platform/fs/file.hpp"
#include "resolve/records.hpp"
#include "target/registry.hpp"
#include "target/unmanaged.hpp"

namespace kivo::compiler::config_entries {
namespace {

using surface_ownership::retention::SurfaceKey;
using target::ConfigEntrySurface;

// How a removal names what it did: the stage puts a context before an
// adapter's message, `unlink` does not.
enum class RemovalWording : std::uint8_t { Stage, Unlink };

// Removes every (target, surface) of `retained` with keys to remove.
RemovalOutcomes remove_entries(const RetainedEntries& retained,
                               std::span<const target::HarnessAdapter* const> adapters,
                               const std::filesystem::path& project_root, RemovalWording wording,
                               Diagnostics& diagnostics) {
  // An outcome without a value means the entries were removed; one with a value holds the records
  // that remain after a failure. A place that is absent had nothing to remove.
  RemovalOutcomes outcomes;
  for (const auto& [place, retention] : retained.by_surface) {
    const auto& [target_root, surface] = place;
    // `apply` relies on this skip: it clears the keys of settled hook targets so that their files
    // are not touched.
    if (retention.keys_to_remove.empty()) {
      continue;
    }
    Result<void, target::ConfigRemovalFailure> result;
    const target::HarnessAdapter* adapter = target::find_adapter(adapters, target_root);
    // Without an adapter nothing can be taken out, so the failure carries all the recorded entries
    // and they stay owned. The stage names the target as configured, while unlink gives its path
    // under the project root.
    if (adapter == nullptr) {
      std::string where = wording == RemovalWording::Stage ? target_root : (project_root / target_root).string();
      result = removal_diagnostic(fmt::format("no adapter registered for `{}`", where), retention.recorded);
    } else {
      target::StaleEntrySet stale{target_root,
                                  {retention.keys_to_remove.begin(), retention.keys_to_remove.end()},
                                  retention.recorded,
                                  surface};
      bool hooks = surface == ConfigEntrySurface::Hook;
      result = hooks ? adapter->remove_managed_hooks(stale, project_root, diagnostics)
                     : adapter->remove_managed_mcp_servers(stale, project_root);
      if (wording == RemovalWording::Stage) {
        std::string context = hooks ? fmt::format("failed to remove prior hook entries from `{}`", target_root)
                                    : fmt::format("failed to remove stale config entries from `{}`", target_root);
        result = with_removal_context(context, std::move(result));
      }
    }
    // A failure is only a warning, and the loop goes on, so one target's trouble does not stop the
    // removals in the others.
    if (result) {
      outcomes.emplace(place, std::nullopt);
    } else {
      diagnostic::push_warning(diagnostics, "config-entry-remove", result.error().message);
      // `collect_entry_keys` later turns these records into owned entries, so that a later sync
      // can try the removal again.
      outcomes.emplace(place, std::move(result.error().records));
    }
  }
  // The report goes by the stale keys, not by `keys_to_remove`, which can also hold hook keys that
  // are still wanted and are about to be written again.
  for (const auto& [target_root, keys] : retained.stale) {
    std::vector<std::string> removed = surface_ownership::retention::retain_owned(keys, target_root, outcomes);
    if (!removed.empty()) {
      diagnostic::push_info(diagnostics, "stale-config-entry",
                            fmt::format("removed stale config entries from `{}`: {}", target_root,
                                        fmt::join(removed, ", ")));
    }
  }
  return outcomes;
}

// What the stage wants in one target.
struct TargetPlan {
  std::vector<ConfigEntry> mcp;
  // Filled only in NativeConfig mode, as `plugin_files` is only in PluginFile mode; an unsupported
  // target leaves both empty.
  std::vector<ConfigEntry> hooks;
  std::vector<FileHookWrite> plugin_files;
};

// The hook event candidates of a configuration-file target.
std::vector<resolve::HookEventCandidate> hook_candidates(const std::filesystem::path& project_root,
                                                         const target::HarnessAdapter& adapter,
                                                         const std::vector<hooks::HookPackage>& packages,
                                                         bool dry_run, Diagnostics& diagnostics) {
  std::string target(adapter.target_dir());
  // An adapter that names no native events passes an empty list on to the fragment compiler.
  std::span<const std::string_view> events = adapter.native_hook_events().value_or(std::span<const std::string_view>{});
  std::vector<resolve::HookEventCandidate> candidates;
  for (const hooks::HookPackage& package : packages) {
    if (!package.targets.contains(target)) {
      continue;
    }
    std::filesystem::path hook_dir = project_root / target / "hooks" / package.name;
    // A real run leaves out a hook whose directory is not installed in the target, as its entry
    // would refer to files that are not there. A dry run skips the check, so its plan also covers
    // hooks still to be installed.
    if (!dry_run && !target_installed(package.dir, hook_dir)) {
      diagnostic::push_warning(diagnostics, "hook-not-installed",
                               fmt::format("not emitting hook `{}` for `{}` because `{}` is not installed",
                                           package.name, target, hook_dir.string()));
      continue;
    }
    // The preflight has reported passed-through events already.
    Result<hooks::HookEventMap> fragment = hooks::compile_native_fragment(package, target, events, hook_dir,
                                                                          diagnostics, hooks::ReportUnchecked::no);
    // A fragment that fails to compile costs only this package its entries for this target; the
    // other packages still take part.
    if (!fragment) {
      diagnostic::push_error(diagnostics, "hook-fragment", fragment.error().message());
      continue;
    }
    for (auto& [event, entries] : *fragment) {
      // An event without entries makes no candidate, so it cannot win over another package's real
      // entries or cause a collision warning.
      if (!entries.empty()) {
        // The candidate points into `packages`, so that vector must not change while candidates
        // are in use. The entries are moved out of the local fragment.
        candidates.push_back(resolve::HookEventCandidate{event, std::move(entries), &package});
      }
    }
  }
  return candidates;
}

// Turns the packages into what one target should hold, by the adapter's hook mode. `planned` is
// passed from target to target and gathers the plugin files of them all, which
// `remove_stale_plugin_files` needs later.
TargetPlan plan_target(const std::filesystem::path& project_root, const target::HarnessAdapter& adapter,
                       const std::vector<hooks::HookPackage>& packages, bool dry_run, PlannedPluginFiles& planned,
                       Diagnostics& diagnostics) {
  TargetPlan plan;
  std::string target(adapter.target_dir());
  switch (adapter.hook_mode()) {
    case target::HookMode::NativeConfig: {
      std::vector<resolve::HookEventCandidate> candidates =
          hook_candidates(project_root, adapter, packages, dry_run, diagnostics);
      std::vector<const resolve::HookEventCandidate*> winners =
          resolve::resolve_hook_entries(candidates, target, diagnostics);
      // Sorting comes before the entries are built, because `plan.hooks` and later the write group
      // keep this order.
      resolve::order_hook_entries(winners);
      for (const resolve::HookEventCandidate* winner : winners) {
        // The winners point into `candidates`, which ends with this case, so the entries must be
        // built here.
        plan.hooks.push_back(resolve::hook_entry(*winner));
      }
      break;
    }
    case target::HookMode::PluginFile:
      plan.plugin_files = plan_plugin_files(project_root, adapter, packages, dry_run, planned, diagnostics);
      break;
    case target::HookMode::Unsupported:
      break;
  }
  return plan;
}

// The recorded "mcp:" keys of one target, by which the adapters tell the
// user's own servers from ours.
std::set<std::string> recorded_server_keys(const TargetRecords& recorded, const std::string& target_root) {
  std::set<std::string> keys;
  if (auto found = recorded.find(target_root); found != recorded.end()) {
    for (const auto& [key, text] : found->second) {
      // The prefix stays in the result: a recorded `mcp:a` is returned as `mcp:a`, and keys
      // without the prefix are left out.
      if (key.starts_with("mcp:")) {
        keys.insert(key);
      }
    }
  }
  return keys;
}

// The recorded MCP records of `target_root` still in its files after this
// sync's removals: all of them but the stale ones removed.
EntryRecords mcp_records_in_place(const RetainedEntries& retained, const RemovalOutcomes& removals,
                                  const std::string& target_root) {
  auto found = retained.by_surface.find(SurfaceKey{target_root, ConfigEntrySurface::Mcp});
  if (found == retained.by_surface.end()) {
    return {};
  }
  EntryRecords kept = found->second.recorded;
  // With `mcp:a` and `mcp:b` recorded and `mcp:b` to remove, a successful removal leaves `mcp:a`,
  // while a failed one leaves both, as neither is known to be gone.
  if (!surface_ownership::retention::removal_failed(removals, target_root, ConfigEntrySurface::Mcp)) {
    for (const std::string& key : found->second.keys_to_remove) {
      kept.erase(key);
    }
  }
  return kept;
}

// The desired entries of one (target, surface) group in the target's files,
// and the records of those now owned.
void write_group(const std::filesystem::path& project_root, const std::string& target_root,
                 ConfigEntrySurface surface, std::vector<ConfigEntry> entries, const EntryRecords& desired,
                 const TargetRecords& recorded, const RetainedEntries& retained, const RemovalOutcomes& removals,
                 bool force, TargetRecords& owned, Diagnostics& diagnostics) {
  // Writing over entries whose removal failed could leave old and new ones side by side. Nothing
  // is added to `owned` here; the old records stay owned through the removal outcome.
  if (surface_ownership::retention::removal_failed(removals, target_root, surface)) {
    diagnostic::push_info(diagnostics, "config-entry-suppressed",
                          fmt::format("not writing {} entries to `{}`: prior removal unconfirmed",
                                      target::debug_name(surface), target_root));
    return;
  }
  WritePermit permit{target_root, surface};
  ConfigEntryPayload payload{std::move(entries), target_root};
  // A payload the permit does not admit is dropped with a warning before any adapter sees it.
  if (auto admitted = permit.admit(payload); !admitted) {
    diagnostic::push_warning(diagnostics, "config-entry-write", admitted.error().message());
    return;
  }
  const target::HarnessAdapter* adapter = target::find_adapter(target::all_adapters(), target_root);
  // `apply` makes groups only for targets with an adapter, so this does not come up on its path.
  if (adapter == nullptr) {
    return;
  }
  // The keys must be taken before the payload is moved into the write call below.
  std::set<std::string> keys = ownership_keys(payload.entries);
  target::ConfigWriteOptions options{recorded_server_keys(recorded, target_root), force};
  Result<target::ConfigWriteOutcome> written = adapter->write_config_entries(std::move(payload), project_root, options);
  if (!written) {
    diagnostic::push_warning(diagnostics, "config-entry-write",
                             fmt::format("failed to write config entries to `{}`: {}", target_root,
                                         written.error().message()));
    // Only servers are kept on a failed write. Hook entries are taken out before they are written
    // again, so their old records no longer describe the file.
    if (surface == ConfigEntrySurface::Mcp) {
      // The servers are still in the file: keep owning them, or nothing
      // would ever take them out again.
      owned[target_root].merge(mcp_records_in_place(retained, removals, target_root));
    }
    return;
  }
  // A kept server belongs to the user, so its key must not be recorded as ours, or a later sync
  // could remove it. If `a` and `b` were wanted and `a` was kept, only `mcp:b` is recorded.
  for (const std::string& server : written->kept_servers) {
    std::string key = "mcp:" + server;
    keys.erase(key);
    target::unmanaged_collision(target_root, key, target::CollisionAdvice::Sync, diagnostics);
  }
  // An adopted server keeps its key in `keys`, so from here on it is recorded as owned.
  for (const std::string& server : written->adopted_servers) {
    target::unmanaged_adopted_diagnostic(target_root, "mcp:" + server, diagnostics);
  }
  // This may create an empty record set for the target, which `apply` drops at the end.
  EntryRecords& mine = owned[target_root];
  for (const auto& [key, text] : desired) {
    // `desired` covers both surfaces of the target, so the filter keeps this group from claiming
    // entries that another group has yet to write.
    if (keys.contains(key)) {
      mine.insert_or_assign(key, text);
    }
  }
}

// Narrows a target's mixed records to its hook entries, so that they can be compared with, or
// recorded for, the hook surface alone.
EntryRecords hook_records(const EntryRecords& records) {
  EntryRecords hooks;
  for (const auto& [key, text] : records) {
    if (target::surface_of_key(key) == ConfigEntrySurface::Hook) {
      hooks.emplace(key, text);
    }
  }
  return hooks;
}

// The targets whose desired hook entries are exactly the recorded ones and
// whose files still hold them as recorded.
std::set<std::string> settled_hook_targets(const RetainedEntries& retained, const TargetRecords& desired,
                                           std::span<const target::HarnessAdapter* const> adapters,
                                           const std::filesystem::path& project_root) {
  std::set<std::string> settled;
  for (const auto& [place, retention] : retained.by_surface) {
    const auto& [target_root, surface] = place;
    auto wanted = desired.find(target_root);
    // The record maps are compared whole, so one added key, one missing key or one changed text
    // unsettles the target. With no hook entries recorded there is nothing to leave in place.
    if (surface != ConfigEntrySurface::Hook || retention.recorded.empty() || wanted == desired.end() ||
        hook_records(wanted->second) != retention.recorded) {
      continue;
    }
    const target::HarnessAdapter* adapter = target::find_adapter(adapters, target_root);
    // Describes the same entries a removal would be given, so this must run before `apply` clears
    // the keys of settled targets.
    target::StaleEntrySet stale{target_root,
                                {retention.keys_to_remove.begin(), retention.keys_to_remove.end()},
                                retention.recorded,
                                surface};
    // The adapter is asked last, after the cheap comparisons, because equal records do not show
    // that the user left the file alone.
    if (adapter != nullptr && adapter->holds_recorded_hooks(stale, project_root)) {
      settled.insert(target_root);
    }
  }
  return settled;
}

// The files the stage may write or delete, as they stood before it ran,
// so that what it changed on disk can be reported.
class FileWatch {
 public:
  explicit FileWatch(const std::filesystem::path& project_root) : m_project_root(project_root) {}

  // Takes the file's state at the time of the call, so every call must come before the first
  // removal or write. A path that is malformed or fails the recorded-path check is skipped, and
  // changes to it are then not reported.
  void watch(std::string_view target_root, std::string_view path, std::string_view what) {
    auto dest = types::DestPath::create(std::string(path));
    if (!dest) {
      return;
    }
    auto place = lock::check_recorded_path(m_project_root, target_root, *dest);
    if (!place) {
      return;
    }
    // A file is watched once, by its checked place. A plugin file found both in the lock and in
    // the new plan keeps the label and the state of the first call.
    for (const Watched& file : m_files) {
      if (file.place == *place) {
        return;
      }
    }
    m_files.push_back(Watched{std::string(target_root), dest->str(), std::string(what), *place, state_of(*place)});
  }

  // Reads each watched file again and compares it with its first state, so it belongs after the
  // last write. Unchanged files are left out, and the rest keep the order in which they were
  // watched.
  std::vector<types::TargetFileChange> changes() const {
    std::vector<types::TargetFileChange> out;
    for (const Watched& file : m_files) {
      State now = state_of(file.place);
      std::optional<types::TargetFileChangeKind> change;
      if (!file.before.exists && now.exists) {
        change = types::TargetFileChangeKind::Created;
      } else if (file.before.exists && !now.exists) {
        change = types::TargetFileChangeKind::Removed;
      } else if (now.exists && file.before.bytes != now.bytes) {
        change = types::TargetFileChangeKind::Rewritten;
      }
      if (change) {
        out.push_back(types::TargetFileChange{file.target_root, file.path, file.what, *change});
      }
    }
    return out;
  }

 private:
  struct State {
    bool exists = false;
    std::optional<std::string> bytes;  // none when it cannot be read
  };

  struct Watched {
    std::string target_root;
    std::string path;
    std::string what;
    std::filesystem::path place;
    State before;
  };

  // Keeps existence apart from content, so a file that is there but cannot be read is not taken
  // for a missing one.
  static State state_of(const std::filesystem::path& place) {
    if (!target::path_exists(place)) {
      return {};
    }
    Result<std::string> bytes = platform::fs::read_regular_file(place);
    return State{true, bytes ? std::optional<std::string>(std::move(bytes).value()) : std::nullopt};
  }

  // Only a reference is held, so the path given to the constructor must outlive the watch.
  const std::filesystem::path& m_project_root;
  std::vector<Watched> m_files;
};

}  // namespace

// `records` should name what is still in the files, since those records become owned entries once
// the failure reaches `collect_entry_keys`.
target::ConfigRemovalFailure removal_diagnostic(std::string message, target::EntryRecords records) {
  return target::ConfigRemovalFailure{std::move(message), std::move(records)};
}

// Success passes through untouched. On failure only the message changes, so context `A` and
// message `B` give `A: B`, and the records must survive for ownership.
Result<void, target::ConfigRemovalFailure> with_removal_context(std::string_view context,
                                                                Result<void, target::ConfigRemovalFailure> result) {
  if (result) {
    return result;
  }
  target::ConfigRemovalFailure failure = std::move(result).error();
  failure.message = fmt::format("{}: {}", context, failure.message);
  return failure;
}

// Gathers what failed removals left behind. Outcomes without a value are skipped, and both
// surfaces of one target end up in the same record set.
TargetRecords collect_entry_keys(const RemovalOutcomes& outcomes) {
  TargetRecords out;
  for (const auto& [place, failed] : outcomes) {
    if (!failed) {
      continue;
    }
    EntryRecords& records = out[place.first];
    for (const auto& [key, text] : *failed) {
      records.insert_or_assign(key, text);
    }
  }
  return out;
}

// Converts target by target and keeps each target even when its records are empty;
// `target_records_to_lock` goes the other way.
TargetRecords target_records_from_lock(const lock::ConfigEntries& entries) {
  TargetRecords out;
  for (const auto& [target_root, recorded] : entries) {
    out.emplace(target_root, records_from_lock(recorded));
  }
  return out;
}

lock::ConfigEntries target_records_to_lock(const TargetRecords& records) {
  lock::ConfigEntries out;
  for (const auto& [target_root, entries] : records) {
    out.emplace(target_root, records_to_lock(entries));
  }
  return out;
}

// Runs the stage's removal loop with the unlink wording, so adapter messages stay as they are.
RemovalOutcomes remove_stale_entries(const RetainedEntries& retained,
                                     std::span<const target::HarnessAdapter* const> adapters,
                                     const std::filesystem::path& project_root, Diagnostics& diagnostics) {
  return remove_entries(retained, adapters, project_root, RemovalWording::Unlink, diagnostics);
}

// Writing failures become diagnostics rather than stopping the run, so the outcome must be read as
// what was really achieved. The owned entries can differ from the desired ones when a removal or
// write fails or a user's server is kept.
ConfigEntryOutcome apply(const std::filesystem::path& project_root, const SyncStateView& state,
                         lock::WorkingLock& working, bool dry_run, bool force, Diagnostics& diagnostics) {
  std::vector<std::string> targets = config::effective_targets(state.effective.settings);
  std::map<std::string, Precedence> precedence = precedence_values(state.graph, state.effective.dependencies);
  std::vector<McpServerDef> servers = load_mcp_candidates(project_root, state.graph, precedence, diagnostics);
  // Reporting never stops the load, so it always has a value.
  std::vector<hooks::HookPackage> packages =
      load_hook_candidates(project_root, state.graph, precedence, HookLoadFailure::Report, diagnostics).value();
  // Filtering must be finished before the target loop, because the winners and hook candidates
  // point into these two vectors. It also comes before the environment check, so servers filtered
  // out are not checked.
  retain_visible_mcp_servers(servers);
  retain_visible_hooks(packages);
  check_mcp_env(servers, diagnostics);

  std::span<const target::HarnessAdapter* const> adapters = target::all_adapters();
  TargetRecords desired;
  std::map<SurfaceKey, std::vector<ConfigEntry>> groups;
  std::map<std::string, std::vector<FileHookWrite>> plugin_files;
  PlannedPluginFiles planned;
  for (const std::string& target_root : targets) {
    std::vector<ConfigEntry> entries;
    // Servers are resolved before the adapter lookup, so collisions are also reported for a target
    // that turns out to have no adapter.
    for (const McpServerDef* server : resolve::resolve_mcp_servers(servers, target_root, diagnostics)) {
      entries.push_back(mcp_entry(*server));
    }
    const target::HarnessAdapter* adapter = target::find_adapter(adapters, target_root);
    if (adapter == nullptr) {
      continue;
    }
    TargetPlan plan = plan_target(project_root, *adapter, packages, dry_run, planned, diagnostics);
    entries.insert(entries.end(), plan.hooks.begin(), plan.hooks.end());
    if (!plan.plugin_files.empty()) {
      plugin_files[target_root] = std::move(plan.plugin_files);
    }
    adapter->check_hook_entries(entries, diagnostics);
    // The records are made from the complete list, before the loop below moves the entries out of
    // it.
    EntryRecords records = entry_records(entries);
    if (!records.empty()) {
      desired[target_root] = std::move(records);
    }
    for (ConfigEntry& entry : entries) {
      // A target's servers and hooks go into separate groups because each surface is removed,
      // blocked and written on its own. Within a group the planned order is kept.
      groups[SurfaceKey{target_root, entry.surface()}].push_back(std::move(entry));
    }
  }

  TargetRecords recorded = target_records_from_lock(state.loaded_lock.config_entries);
  RetainedEntries retained = surface_ownership::retention::retained_entries(recorded, desired);
  // Leaves before the first step that changes a target's files, and returns the desired records as
  // if every write had succeeded.
  if (dry_run) {
    for (const auto& [target_root, keys] : retained.stale) {
      diagnostic::push_warning(diagnostics, "stale-config-entry",
                               fmt::format("target `{}` has stale config entries: {}", target_root,
                                           fmt::join(keys, ", ")));
    }
    return ConfigEntryOutcome{{}, {}, std::move(desired)};
  }

  // Hook entries are taken out and written again to keep their order; where
  // nothing about them changed and the files hold them as recorded, that
  // would rewrite the files for nothing, twice.
  std::set<std::string> settled = settled_hook_targets(retained, desired, adapters, project_root);
  for (const std::string& target_root : settled) {
    // With no keys left, `remove_entries` skips this place and gives it no outcome, so it does not
    // count as a failed removal either.
    retained.by_surface[SurfaceKey{target_root, ConfigEntrySurface::Hook}].keys_to_remove.clear();
  }
  // Everything that may change is watched before the removals below, or their effect would be
  // taken for the starting state.
  FileWatch watch(project_root);
  for (const std::string& target_root : targets) {
    if (const target::HarnessAdapter* adapter = target::find_adapter(adapters, target_root)) {
      for (auto files : {adapter->mcp_config_files(), adapter->hook_config_files(), adapter->extra_config_files()}) {
        for (std::string_view file : files) {
          watch.watch(target_root, file, "config");
        }
      }
    }
  }
  // Plugin files named by the lock are watched so that deletions show up, and the planned ones
  // below so that new files do.
  for (const auto& [target_root, dests] : hook_output_paths(state.loaded_lock)) {
    for (const std::string& dest : dests) {
      watch.watch(target_root, dest, "hook plugin");
    }
  }
  for (const auto& [target_root, files] : plugin_files) {
    for (const FileHookWrite& file : files) {
      watch.watch(target_root, file.plugin_path, "hook plugin");
    }
  }
  // Removals come before all writes, since the writes need the outcomes to know which places are
  // blocked.
  RemovalOutcomes removals = remove_entries(retained, adapters, project_root, RemovalWording::Stage, diagnostics);
  ConfigEntryOutcome outcome;
  // This has to wait until every target is planned, because `planned` must be complete before a
  // recorded file can be judged stale.
  outcome.removed_plugin_files = remove_stale_plugin_files(project_root, state.loaded_lock, planned, force, diagnostics);
  TargetRecords owned;
  for (auto& [place, entries] : groups) {
    // A settled target is not written, but its hook records must still be carried over, or the
    // entries would stay in the file with no owner.
    if (place.second == ConfigEntrySurface::Hook && settled.contains(place.first)) {
      owned[place.first].merge(hook_records(desired[place.first]));
      continue;
    }
    write_group(project_root, place.first, place.second, std::move(entries), desired[place.first], recorded,
                retained, removals, force, owned, diagnostics);
  }
  outcome.written_plugin_files =
      write_plugin_files(project_root, plugin_files, removals, state.loaded_lock, working, force, diagnostics);

  // Failed removals go in first and the records of this run's writes after them, so for a key in
  // both the newer text stands.
  outcome.owned_entries = collect_entry_keys(removals);
  for (auto& [target_root, records] : owned) {
    EntryRecords& into = outcome.owned_entries[target_root];
    for (auto& [key, text] : records) {
      into.insert_or_assign(key, std::move(text));
    }
  }
  // Empty sets come from indexing the maps above and would otherwise list targets in which nothing
  // is owned.
  std::erase_if(outcome.owned_entries, [](const auto& entry) { return entry.second.empty(); });
  // Taken after the last write, so a file that was removed and then written back with the same
  // bytes does not count as changed.
  outcome.changed_files = watch.changes();
  return outcome;
}

}  // namespace kivo::compiler::config_entries
