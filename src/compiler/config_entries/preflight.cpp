/*
 * Checks, before configuration entries are synced, that the files and directories involved have
 * the right shape and that the hooks compile for their targets. preflight first gathers per target
 * which kinds of configuration file matter, from the entries in the loaded lock and from the
 * visible hooks and servers. The helpers then append to one shared `problems` list instead of
 * stopping, so the user sees the findings together in a single configuration error.
 */
#include "compiler/config_entries/preflight.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "compiler/config_entries/candidates.hpp"
#include "compiler/config_entries/entries.hpp"
#include "compiler/hooks/fragment.hpp"
#include "config/targets.hpp"
#include "hash/tree_snapshot.hpp"
#include "platform/fs/entry.hpp"
#include "resolve/records.hpp"
#include "target/json_config.hpp"
#include "target/registry.hpp"
#include "types/path_text.hpp"

namespace kivo::compiler::config_entries {
namespace {

// Selects which of an adapter's file lists get checked. Both flags may be false for a target the
// lock merely mentions; its directory is still checked.
struct TargetNeeds {
  bool mcp_files = false;
  bool hook_files = false;
};

bool is_mcp_key(std::string_view key) { return key.starts_with("mcp:"); }

// Whether the lock records, for `target_root`, a hook entry written by an
// older kivo (no JSON text): such entries may sit in the extra files.
bool records_untexted_hooks(const lock::LockFile& lock, const std::string& target_root) {
  auto found = lock.config_entries.find(target_root);
  if (found == lock.config_entries.end()) {
    return false;
  }
  for (const auto& [key, record] : found->second) {
    if (target::surface_of_key(key) == target::ConfigEntrySurface::Hook && !record.emitted_json) {
      return true;
    }
  }
  return false;
}

// An output in any state counts, not only an installed one. The match is on the hook's directory
// as a whole: for hook `fmt` the recorded destination must be `hooks/fmt`.
bool records_hook_dir(const lock::LockFile& lock, std::string_view target_root, std::string_view hook_name) {
  std::string dest = fmt::format("hooks/{}", hook_name);
  for (const auto& [key, item] : lock.items) {
    for (const types::OutputRecord& output : item.outputs) {
      if (output.target_root == target_root && types::slash_paths_equal(output.dest_path.str(), dest)) {
        return true;
      }
    }
  }
  return false;
}

// The two checks are independent, so one file can add two messages.
void check_target_files(const std::filesystem::path& target_path, const std::set<std::string>& names,
                        const std::filesystem::path& project_root, std::vector<std::string>& problems) {
  for (const std::string& name : names) {
    std::filesystem::path file = target_path / name;
    if (std::optional<std::string> shape = destination_shape_error(project_root, file, false)) {
      problems.push_back(std::move(*shape));
    }
    if (Result<void> read = target::check_existing_config(file); !read) {
      problems.push_back(read.error().message());
    }
  }
}

// The configuration files of one target the stage will read or write.
std::set<std::string> config_files_of(const target::HarnessAdapter& adapter, const TargetNeeds& needs,
                                      bool untexted_hooks) {
  // A set, because one file may hold both servers and hooks, and it should be checked and reported
  // once.
  std::set<std::string> names;
  auto add = [&](std::span<const std::string_view> files) {
    for (std::string_view file : files) {
      names.emplace(file);
    }
  };
  if (needs.mcp_files) {
    add(adapter.mcp_config_files());
  }
  if (needs.hook_files) {
    add(adapter.hook_config_files());
  }
  if (untexted_hooks) {
    add(adapter.extra_config_files());
  }
  return names;
}

// A comparison that fails counts as a difference, so the folder is then treated as unmanaged.
bool holds_hook_copy(const std::filesystem::path& hook_source, const std::filesystem::path& hook_dir) {
  Result<bool> same = hash::same_tree(hook_source, hook_dir);
  return same && *same;
}

// Whether the hook can reach the target; its problem, if any.
void check_hook(const std::filesystem::path& project_root, const hooks::HookPackage& package,
                const std::string& target_root, const lock::LockFile& loaded, bool force,
                std::vector<std::string>& problems, Diagnostics& diagnostics) {
  std::filesystem::path target_path = project_root / target_root;
  const target::HarnessAdapter* adapter = target::find_adapter(target::all_adapters(), target_root);
  // A target without an adapter takes the Unsupported path, the one case below that does not use
  // `adapter`. The other cases may therefore use the pointer without a test.
  target::HookMode mode = adapter == nullptr ? target::HookMode::Unsupported : adapter->hook_mode();
  std::filesystem::path hook_dir = target_path / "hooks" / package.name;
  if (std::optional<std::string> shape = destination_shape_error(project_root, hook_dir, true)) {
    problems.push_back(std::move(*shape));
    return;
  }
  // A folder holding exactly the hook is kivo's own copy, left by a sync
  // stopped before its lock was written: the copy will claim it.
  if (!force && platform::fs::exists_here(hook_dir) && !records_hook_dir(loaded, target_root, package.name) &&
      !holds_hook_copy(package.dir, hook_dir)) {
    problems.push_back(fmt::format("unmanaged target hook directory `{}` blocks hook `{}`", hook_dir.string(),
                                   package.name));
    return;
  }
  switch (mode) {
    case target::HookMode::NativeConfig: {
      std::optional<std::span<const std::string_view>> events = adapter->native_hook_events();
      if (!events) {
        problems.push_back(error::invalid_config(fmt::format("hook `{}`: target `{}` has no native event allowlist",
                                                             package.name, target_root))
                               .message());
        return;
      }
      // Compiled only to learn whether it works; the fragment itself is dropped.
      auto compiled = hooks::compile_native_fragment(package, target_root, *events, hook_dir, diagnostics,
                                                     hooks::ReportUnchecked::yes);
      if (!compiled) {
        problems.push_back(compiled.error().message());
      }
      return;
    }
    case target::HookMode::Unsupported:
      problems.push_back(error::invalid_config(fmt::format("hook `{}`: target `{}` has no hook fragment mechanism",
                                                           package.name, target_root))
                             .message());
      return;
    case target::HookMode::PluginFile: {
      // An adapter without a placement path is no problem here; plan_plugin_files reports that as
      // an error of its own.
      if (std::optional<std::string> plugin = adapter->hook_plugin_path(package.name)) {
        if (auto shape = destination_shape_error(project_root, target_path / *plugin, false)) {
          problems.push_back(std::move(*shape));
          return;
        }
      }
      auto compiled = hooks::compile_plugin_fragment(package, target_root, hook_dir);
      if (!compiled) {
        problems.push_back(compiled.error().message());
      }
      return;
    }
  }
}

}  // namespace

// Walks the path one component at a time and reports the first existing entry of the wrong kind.
// For `.opencode/plugins/kivo-fmt.ts` with `want_directory` false, `.opencode` and `plugins` must
// be directories and the last part must not be one. If `plugins` is a file, the message names that
// entry and not the full path.
std::optional<std::string> destination_shape_error(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& path, bool want_directory) {
  std::filesystem::path relative = path.lexically_relative(project_root);
  // The comparison is on the text of the paths. Inside the project the walk starts below the root,
  // so the root and its parents are not checked; any other path is walked from its own beginning.
  bool inside = !relative.empty() && *relative.begin() != "..";
  std::filesystem::path walked = inside ? project_root : std::filesystem::path();
  const std::filesystem::path& rest = inside ? relative : path;
  std::vector<std::filesystem::path> parts(rest.begin(), rest.end());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    walked /= parts[i];
    // The project root relative to itself is `.`, which leaves nothing to check.
    if (parts[i] == ".") {
      continue;
    }
    std::error_code error;
    platform::fs::EntryKind kind = platform::fs::stat_entry(walked, error).kind;
    // A missing entry cannot have the wrong kind, and one whose kind cannot be read is passed over
    // as well. The walk still goes on to the later components.
    if (error || kind == platform::fs::EntryKind::missing) {
      continue;
    }
    bool last = i + 1 == parts.size();
    bool directory_wanted = !last || want_directory;
    bool is_directory = kind == platform::fs::EntryKind::directory;
    // Only directory or not is compared, so every other kind of entry passes where a file is
    // wanted.
    if (is_directory != directory_wanted) {
      return fmt::format("destination `{}` must be a {}", walked.string(), directory_wanted ? "directory" : "file");
    }
  }
  return std::nullopt;
}

Result<void> preflight(const config::ProjectContext& context, const SyncStateView& state, bool force,
                       Diagnostics& diagnostics) {
  const std::filesystem::path& root = context.project_root;
  std::map<std::string, Precedence> precedence = precedence_values(state.graph, state.effective.dependencies);
  // A hook that fails to load ends the preflight at once with its own error, before any problems
  // are gathered.
  KIVO_TRY(std::vector<hooks::HookPackage> packages,
           load_hook_candidates(root, state.graph, precedence, HookLoadFailure::Stop, diagnostics));
  std::vector<std::string> target_list = config::effective_targets(state.effective.settings);
  std::set<std::string> project_targets(target_list.begin(), target_list.end());

  std::map<std::string, TargetNeeds> needs;
  // Targets come from the lock even when the project no longer lists them, since entries recorded
  // there may still have to be taken out of their files.
  for (const auto& [target_root, entries] : state.loaded_lock.config_entries) {
    TargetNeeds& need = needs[target_root];
    for (const auto& [key, record] : entries) {
      need.mcp_files = need.mcp_files || is_mcp_key(key);
      need.hook_files = need.hook_files || target::surface_of_key(key) == target::ConfigEntrySurface::Hook;
    }
  }
  // Narrows `packages` in place. Both the loop below and the check_hook loop at the end rely on
  // this, so hooks dropped here are not checked at all.
  retain_visible_hooks(packages);
  for (const hooks::HookPackage& package : packages) {
    for (const auto& [target_root, table] : package.targets) {
      if (project_targets.contains(target_root)) {
        needs[target_root].hook_files = true;
      }
    }
  }
  std::vector<McpServerDef> servers = load_mcp_candidates(root, state.graph, precedence, diagnostics);
  retain_visible_mcp_servers(servers);
  for (const McpServerDef& server : servers) {
    // A server without targets goes to every project target. One that names targets is held to the
    // project's list, so a name outside it adds no need.
    const std::vector<std::string>& wanted = server.targets.empty() ? target_list : server.targets;
    for (const std::string& target_root : wanted) {
      if (project_targets.contains(target_root)) {
        needs[target_root].mcp_files = true;
      }
    }
  }

  std::vector<std::string> problems;
  for (const auto& [target_root, need] : needs) {
    std::filesystem::path target_path = root / target_root;
    if (std::optional<std::string> shape = destination_shape_error(root, target_path, true)) {
      problems.push_back(std::move(*shape));
      // With the target directory itself in the way, checks of the files inside it would only
      // repeat the same cause.
      continue;
    }
    const target::HarnessAdapter* adapter = target::find_adapter(target::all_adapters(), target_root);
    // Without an adapter there are no file lists to check. Hooks meant for such a target are still
    // reported, by check_hook.
    if (adapter == nullptr) {
      continue;
    }
    check_target_files(target_path,
                       config_files_of(*adapter, need, records_untexted_hooks(state.loaded_lock, target_root)), root,
                       problems);
  }
  for (const hooks::HookPackage& package : packages) {
    for (const auto& [target_root, table] : package.targets) {
      if (project_targets.contains(target_root)) {
        check_hook(root, package, target_root, state.loaded_lock, force, problems, diagnostics);
      }
    }
  }
  if (problems.empty()) {
    return {};
  }
  // One problem per line, in the order found: target files first, by target name, then hooks.
  return error::invalid_config(fmt::format("{}", fmt::join(problems, "\n")));
}

}  // namespace kivo::compiler::config_entries
