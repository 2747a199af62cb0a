/*
 * Checks the order in which packages contribute model aliases and how those merge with the
 * project's and the local ones. The graphs are built so that each package pins `shared` to a value
 * containing its own name, which lets a test read from the merged table who won. The merge tests
 * rely on the order that the first tests establish: the earliest package declaring an alias keeps
 * it, and later ones with a different value produce a warning.
 */
#include "sync/model_aliases.hpp"

#include <gtest/gtest.h>

#include "unit/sync/sync_fixture.hpp"

namespace kivo::sync {
namespace {

using testing::graph_of;
using testing::PackageSpec;
using Names = std::vector<std::string>;

models::ModelAlias pinned(std::string model) {
  models::ModelAlias alias;
  alias.spec.value = models::AliasSpec::Pinned{std::move(model), std::nullopt};
  return alias;
}

// Every package declares `shared` (naming itself) and its own alias.
resolve::ResolvedGraph graph_with_aliases(const std::vector<PackageSpec>& specs) {
  resolve::ResolvedGraph graph = graph_of(specs, {});
  for (auto& [name, package] : graph.packages) {
    config::SourceManifest manifest;
    manifest.package = config::PackageInfo{name, "1.0.0", std::nullopt, std::nullopt, std::nullopt};
    manifest.models.insert_or_assign("shared", pinned("from-" + name));
    // Unique to its package, so it cannot conflict and shows that the package's aliases arrived.
    manifest.models.insert_or_assign("own-" + name, pinned(name));
    package.manifest = std::move(manifest);
  }
  return graph;
}

// The order of `names` matters: it becomes the manifest rank, so with {"b", "a"} package b ranks
// ahead of a.
config::EffectiveConfig manifest_dependencies(const Names& names) {
  config::EffectiveConfig effective;
  for (const std::string& name : names) {
    effective.dependencies.insert_or_assign(name, config::EffectiveDependency{});
  }
  return effective;
}

PackageSpec pkg(std::string name, Names dependencies = {}) {
  return PackageSpec{std::move(name), std::nullopt, std::nullopt, std::nullopt, std::move(dependencies)};
}

// Reduces the ordered alias lists to package names, the only part the table of cases compares.
Names order_of(const resolve::ResolvedGraph& graph, const config::EffectiveConfig& effective) {
  Names names;
  for (const models::PackageAliases& entry : alias_package_order(graph, effective)) {
    names.push_back(entry.first);
  }
  return names;
}

TEST(AliasPackageOrderTest, DependenciesFirstThenManifestRankThenNameBytes) {
  struct Case {
    std::string label;
    std::vector<PackageSpec> packages;
    Names manifest;
    Names expected;
  };
  // In "equal ranks", `zed` and `ab` are both reached only through `alpha`, so they tie and the
  // name decides: ab, zed, then alpha, which had to wait for both. In "cycle" the result is w, x,
  // y, although the manifest ranks x before w and the packages were registered as y, x, w.
  const std::vector<Case> cases = {
      // c is reached from b (rank 1): a and c are ready first, b follows c.
      {"reach", {pkg("a"), pkg("b", {"c"}), pkg("c")}, {"a", "b"}, {"a", "c", "b"}},
      {"equal ranks", {pkg("zed"), pkg("alpha", {"zed", "ab"}), pkg("ab")}, {"alpha"}, {"ab", "zed", "alpha"}},
      {"prefix first", {pkg("ab"), pkg("a"), pkg("root", {"ab", "a"})}, {"root"}, {"a", "ab", "root"}},
      // `stray` entered the graph without a manifest entry reaching it.
      {"unreached last", {pkg("stray"), pkg("b"), pkg("a")}, {"b", "a"}, {"b", "a", "stray"}},
      // A cycle falls back to the resolver's own order of names, not registration's.
      {"cycle", {pkg("y", {"x"}), pkg("x", {"y"}), pkg("w")}, {"x", "w"}, {"w", "x", "y"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_of(graph_with_aliases(c.packages), manifest_dependencies(c.manifest)), c.expected) << c.label;
  }
}

TEST(AliasPackageOrderTest, OnlyPackagesDeclaringAliasesAreListed) {
  resolve::ResolvedGraph graph = graph_with_aliases({pkg("a", {"b"}), pkg("b")});
  // Package b stays in the graph as a dependency of a; only its aliases are gone, and that alone
  // drops it from the order.
  graph.packages.find("b")->manifest->models = {};
  auto order = alias_package_order(graph, manifest_dependencies({"a"}));
  ASSERT_EQ(order.size(), 1U);
  EXPECT_EQ(order[0].first, "a");
  EXPECT_TRUE(order[0].second.contains("own-a"));
}

TEST(MergeModelAliasesTest, TheFirstPackageInOrderWinsAndConflictsWarnOnce) {
  // The order is a, c, b, since c must come before the package that needs it. So a keeps `shared`,
  // and c and b each give one warning, in that order, with the losing package as context.
  resolve::ResolvedGraph graph = graph_with_aliases({pkg("a"), pkg("b", {"c"}), pkg("c")});
  Diagnostics diagnostics;
  models::AliasTable table =
      merge_model_aliases(graph, manifest_dependencies({"a", "b"}), config::Config{}, config::LocalConfig{}, diagnostics);
  EXPECT_EQ(table.find("shared")->spec, pinned("from-a").spec);
  ASSERT_EQ(diagnostics.size(), 2U);
  EXPECT_EQ(diagnostics[0].code, "model-alias-conflict");
  EXPECT_EQ(diagnostics[0].context, "c");
  EXPECT_EQ(diagnostics[1].context, "b");

  // Without a, c declares it before b does.
  graph.packages.find("a")->manifest->models = {};
  // Emptied so the count below covers only the second merge, where c wins and b alone conflicts.
  diagnostics.clear();
  table = merge_model_aliases(graph, manifest_dependencies({"a", "b"}), config::Config{}, config::LocalConfig{},
                              diagnostics);
  EXPECT_EQ(table.find("shared")->spec, pinned("from-c").spec);
  EXPECT_EQ(diagnostics.size(), 1U);
}

TEST(MergeModelAliasesTest, TheLocalAliasTakesTheProjectEntrysPlace) {
  resolve::ResolvedGraph graph = graph_with_aliases({pkg("a")});
  config::Config config;
  // Inserted ahead of `mine`; the position check at the end depends on this order.
  config.models.insert_or_assign("shared", pinned("project"));
  config.models.insert_or_assign("mine", pinned("mine"));
  config::LocalConfig local;
  local.models.insert_or_assign("shared", pinned("local"));
  Diagnostics diagnostics;
  models::AliasTable table = merge_model_aliases(graph, manifest_dependencies({"a"}), config, local, diagnostics);
  EXPECT_EQ(table.find("shared")->spec, pinned("local").spec);
  EXPECT_TRUE(table.contains("own-a"));
  // The local value replaces the project's without moving to the end of the table.
  EXPECT_LT(table.position("shared"), table.position("mine"));
  // Package a declares a different `shared` too, but being overridden by the project or local
  // config is not a conflict.
  EXPECT_TRUE(diagnostics.empty());
}

TEST(MergeModelAliasesTest, NobodyDeclaringAnAliasGivesTheBuiltIns) {
  // Built without the alias helper, so no aliases are added to the package.
  resolve::ResolvedGraph graph = graph_of({pkg("a")}, {});
  Diagnostics diagnostics;
  models::AliasTable table =
      merge_model_aliases(graph, manifest_dependencies({"a"}), config::Config{}, config::LocalConfig{}, diagnostics);
  EXPECT_EQ(table, models::builtin_aliases());
}

}  // namespace
}  // namespace kivo::sync
