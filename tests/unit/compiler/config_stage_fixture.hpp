#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/config_entries/entries.hpp"
#include "compiler/config_entries/preflight.hpp"
#include "compiler/config_entries/stage.hpp"
#include "config/effective_config.hpp"
#include "lock/lock_file.hpp"
#include "paths/store_layout.hpp"
#include "resolve/records.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "types/path_text.hpp"

// A project in a temporary folder with its own items, path dependencies and
// a previous lock, and the sync state the stage driver would hand the
// preflight and the config-entry stage. Each `apply` plays one sync: the
// next sees the lock that one left.
namespace kivo::compiler::config_entries::stage_test {

namespace stdfs = std::filesystem;

// A hook fragment whose command runs a script of the hook package.
inline constexpr std::string_view k_guard_fragment =
    R"({"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "${KIVO_HOOK_DIR}/guard.sh"}]}]})";

// Every entry below `root`: files with their bytes, folders and links marked.
inline std::map<std::string, std::string> snapshot(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(root)) {
    return out;
  }
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    std::string rel = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      out[rel] = "<link>";
    } else if (entry.is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = test::read_file(entry.path());
    }
  }
  return out;
}

// "{code}: {message}" of each diagnostic, in order.
inline std::vector<std::string> lines(const Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    out.push_back(d.code + ": " + d.message);
  }
  return out;
}

// Only the diagnostics whose code is `code`.
inline std::vector<std::string> lines(const Diagnostics& diagnostics, std::string_view code) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    if (d.code == code) {
      out.push_back(d.message);
    }
  }
  return out;
}

struct StageRun {
  ConfigEntryOutcome outcome;
  Diagnostics diagnostics;
};

class StageHarness {
 public:
  explicit StageHarness(std::vector<std::string> targets) : root(tmp / "project") {
    stdfs::create_directories(root);
    effective.settings.targets = std::move(targets);
  }

  test::TempDir tmp;
  stdfs::path root;
  config::EffectiveConfig effective;
  ::kivo::resolve::ResolvedGraph graph;
  lock::LockFile lock;

  // A path dependency `name` in resolution order; its content root.
  stdfs::path package(const std::string& name, std::vector<config::DependencyFilter> filters = {}) {
    stdfs::path dir = tmp / ("packages/" + name);
    stdfs::create_directories(dir);
    ::kivo::resolve::ResolvedPackage resolved;
    resolved.name = name;
    resolved.located = {dir, dir};
    graph.packages.insert_or_assign(name, std::move(resolved));
    effective.dependencies.insert_or_assign(name, config::EffectiveDependency{});
    if (!filters.empty()) {
      graph.root_filters[name] = std::move(filters);
    }
    return dir;
  }

  void write(const stdfs::path& path, std::string_view text) const { test::write_file(path, text); }
  std::string read(std::string_view rel) const { return test::read_file(root / rel); }

  // The target copy of a sync: the hook directory under `content_root`
  // into each target, and the hook items the lock records for those copies.
  void install_hook(const stdfs::path& content_root, const std::string& name, const std::vector<std::string>& targets,
                    const std::string& source = "_self") {
    for (const std::string& target : targets) {
      stdfs::path into = root / target / "hooks" / name;
      stdfs::remove_all(into);
      stdfs::create_directories(into.parent_path());
      stdfs::copy(content_root / "hooks" / name, into, stdfs::copy_options::recursive);
      std::string canonical = "hooks/" + std::string(types::without_leading_dots(target)) + "/" + name;
      lock::LockedItemV2 item;
      item.source = source;
      item.kind = types::ItemKind::Hook;
      item.source_checksum = std::string(k_checksum);
      types::OutputState installed = types::OutputState::installed(std::string(k_checksum));
      item.outputs = {
          {std::string(paths::StoreLayout::k_root_name), *types::DestPath::create(canonical), installed},
          {target, *types::DestPath::create("hooks/" + name), installed},
      };
      lock.items.insert_or_assign("hook/" + name + "@" + std::string(types::without_leading_dots(target)),
                                  std::move(item));
    }
  }

  SyncStateView state() const { return SyncStateView{effective, graph, lock}; }

  // One sync's stage; outside a dry run its outcome goes into the lock as
  // the sync would record it.
  StageRun apply(bool dry_run = false, bool force = false) {
    lock::WorkingLock draft(lock);
    StageRun run;
    run.outcome = config_entries::apply(root, state(), draft, dry_run, force, run.diagnostics);
    lock::LockFile working = draft.get();
    if (!dry_run) {
      working.config_entries = target_records_to_lock(run.outcome.owned_entries);
      working.remove_outputs(run.outcome.removed_plugin_files);
      lock = std::move(working);
    }
    return run;
  }

  Result<void> preflight(bool force, Diagnostics& diagnostics) const {
    return config_entries::preflight(config::ProjectContext{root, false}, state(), force, diagnostics);
  }

  // Records `keys` of `target` as owned in the lock (no JSON text).
  void record_entries(const std::string& target, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      lock.config_entries[target][key] = lock::ConfigEntryRecord{};
    }
  }

  static constexpr std::string_view k_checksum =
      "sha256:0000000000000000000000000000000000000000000000000000000000000000";
};

// The project's or a package's hook `name` with one fragment per target:
// (target, fragment file name, its text).
inline void write_hook(const stdfs::path& content_root, const std::string& name, std::string_view toml,
                       const std::vector<std::pair<std::string, std::string_view>>& fragments) {
  test::write_file(content_root / "hooks" / name / "hook.toml", toml);
  for (const auto& [file, text] : fragments) {
    test::write_file(content_root / "hooks" / name / file, text);
  }
}

inline void write_server(const stdfs::path& content_root, const std::string& name, std::string_view toml) {
  test::write_file(content_root / "mcp" / name / "mcp.toml", toml);
}

}  // namespace kivo::compiler::config_entries::stage_test
