#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_lock.hpp"
#include "resolve/records.hpp"
#include "semver/version.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "sync/execute.hpp"
#include "sync/steps.hpp"

// A real project folder for the engine's tests, and hand-built graphs that
// stand where the resolver's result would.
namespace kivo::sync::testing {

inline config::InstallDep url_dep(std::string url) {
  config::InstallDep dep;
  dep.url = std::move(url);
  return dep;
}

// One package of a hand-built graph.
struct PackageSpec {
  std::string name;
  std::optional<std::string> version;  // a semantic version text
  std::optional<std::string> tag;
  std::optional<std::string> commit;
  std::vector<std::string> dependencies;
};

inline resolve::ResolvedGraph graph_of(const std::vector<PackageSpec>& specs,
                                       const std::map<std::string, std::set<std::string>>& blocked) {
  resolve::ResolvedGraph graph;
  for (const PackageSpec& spec : specs) {
    resolve::ResolvedPackage package;
    package.name = spec.name;
    package.resolved.source_name = spec.name;
    // A text that does not parse makes value() fail here, in the test's own setup. Without a
    // version the field keeps its default, as for a package known only by tag or commit.
    if (spec.version) {
      package.resolved.version = semver::parse_version(*spec.version).value();
    }
    package.resolved.version_tag = spec.tag;
    package.resolved.commit = spec.commit;
    package.dependencies = spec.dependencies;
    // Names must be distinct: a repeated one replaces the map entry but is still pushed to
    // package_names again.
    graph.packages.insert_or_assign(spec.name, std::move(package));
    graph.package_names.push_back(spec.name);
  }
  // Specs may come in any order; "b" then "a" gives package_names "a", "b".
  std::sort(graph.package_names.begin(), graph.package_names.end());
  graph.removed_schema_hooks = blocked;
  return graph;
}

// Steps whose resolution yields `graph` (and may add the upserts of a
// `--bump` rewrite) and whose recovery adopts `recovered` outputs.
inline SyncSteps steps_with(resolve::ResolvedGraph graph, std::vector<UpsertOutcome> bump_upserts = {},
                            std::uint64_t recovered = 0) {
  SyncSteps steps;
  steps.resolve_and_stage = [graph = std::move(graph), bump_upserts = std::move(bump_upserts)](
                                const config::ProjectContext&, PreparedSync& prepared, const SyncRequest&,
                                DiagnosticCollector&) -> Result<void> {
    // Copied, not moved, so the same steps can serve several syncs. The upserts are appended,
    // which keeps those already prepared.
    prepared.graph = graph;
    prepared.upserts.insert(prepared.upserts.end(), bump_upserts.begin(), bump_upserts.end());
    return {};
  };
  // Only the count is reported; neither the folder nor the lock file is touched.
  steps.recover = [recovered](const std::filesystem::path&, lock::LockFile&) -> Result<std::uint64_t> {
    return recovered;
  };
  return steps;
}

class ProjectFixture : public ::testing::Test {
 protected:
  void write(const std::string& relative, std::string_view text) { test::write_file(root() / relative, text); }
  std::string read(const std::string& relative) const { return test::read_file(root() / relative); }
  bool exists(const std::string& relative) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(root() / relative, ec));
  }
  const std::filesystem::path& root() const { return m_tmp.path(); }
  config::ProjectContext context() const { return config::ProjectContext{root(), false}; }

  // Whether the project's sync lock is free right now.
  bool sync_lock_free() const {
    auto lock = fs::try_lock_exclusive(root() / ".kivo/sync.lock");
    // Two layers are checked: the outer result is false when the attempt failed, the inner one is
    // empty when no lock was obtained. Either way the answer is false.
    return lock && lock->has_value();
  }

 private:
  test::TempDir m_tmp;
};

}  // namespace kivo::sync::testing
