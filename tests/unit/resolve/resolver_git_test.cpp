/*
 * Runs the resolver against git repositories created on disk, with the source cache's provider and
 * real staging, so that tags, commits and staged files can be checked together. A test commits and
 * tags its remotes, adds root dependencies to the config, then calls run with a cache folder name.
 * The config, options and report persist between the runs of one test.
 */
#include "resolve/resolver.hpp"

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"
#include "sync/provider.hpp"
#include "sync/stage_package.hpp"

// The resolver over real repositories: the source cache's provider, staging
// into the project's `.kivo/staging`.
namespace kivo::resolve {
namespace {

namespace stdfs = std::filesystem;
using test::GitRemote;

std::string package_manifest(const std::string& name, const std::string& dependencies = "") {
  // The text ends inside the `[dependencies]` table, so the lines passed in become its entries.
  return "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\n[dependencies]\n" + dependencies;
}

class ResolverGitTest : public test::GitFixture {
 protected:
  void SetUp() override {
    test::GitFixture::SetUp();
    project = tmp() / "project";
    stdfs::create_directories(project);
    options.staging_dir = project / ".kivo/staging";
  }

  void add_git(const std::string& name, const std::string& url, std::optional<std::string> version = std::nullopt,
               config::DependencyFilter filter = {config::DependencyFilter::All{}}) {
    config::EffectiveDependency dep;
    dep.source = config::DependencySource{config::DependencySource::Url{url, std::move(version)}};
    dep.location = config::resolve_dependency_location(project, dep.source, std::nullopt);
    dep.effective_location = dep.location;
    dep.filter = std::move(filter);
    config.dependencies.insert_or_assign(name, std::move(dep));
  }

  Result<ResolvedGraph> run(const std::string& cache_name, const LockedSources* lock = nullptr) {
    // The name picks the cache folder: a new name starts with an empty cache and makes the run
    // fetch from the remote again.
    source::GlobalCache cache{tmp() / cache_name};
    sync::CachedSourceProvider provider(cache, project);
    return resolve(config, provider, sync::PackageStaging{}, lock, options, report);
  }

  stdfs::path project;
  config::EffectiveConfig config;
  ResolveOptions options;
  ResolutionReport report;
};

TEST_F(ResolverGitTest, ATransitiveMajorRestartsOnceAndSkillsComeFromDependencies) {
  GitRemote& a = remote("a");
  GitRemote& b = remote("b");
  GitRemote& c = remote("c");
  c.commit({{"skills/lint/SKILL.md", "---\nname: lint\n---\nlint it\n"}});
  c.tag("v1.0.0");
  std::string c_dep = "c = { url = \"" + c.url() + "\" }\n";
  a.commit({{"kivo.toml", package_manifest("a", c_dep)}, {"agents/coder.md", "---\nskills: [lint]\n---\nv1.0\n"}});
  a.tag("v1.0.0");
  std::string v11 = a.commit({{"agents/coder.md", "---\nskills: [lint]\n---\nv1.1\n"}});
  a.tag("v1.1.0");
  a.commit({{"agents/coder.md", "---\nskills: [lint]\n---\nv2\n"}});
  a.tag("v2.0.0");
  // b wants only a's agents, so a's dependency c is not wanted for itself.
  std::string a_dep = "a = { url = \"" + a.url() + "\", version = \"v1\", only_agents = true }\n";
  b.commit({{"kivo.toml", package_manifest("b", a_dep)}});
  b.tag("v1.0.0");
  add_git("a", a.url(), std::nullopt, {config::DependencyFilter::OnlyAgents{}});
  add_git("b", b.url());

  // a is first taken at its latest, v2.0.0; b's `v1` then forces a restart with v1.1.0, the newest
  // tag below 2.0.0. The agent's skill `lint` is what brings in c, hence the narrow filter
  // expected for it.
  auto graph = run("cache");
  ASSERT_TRUE(graph) << graph.error().message();
  const ResolvedPackage& got = *graph->packages.find("a");
  EXPECT_EQ(got.resolved.version_tag, "v1.1.0");
  EXPECT_EQ(got.resolved.commit, v11);
  EXPECT_EQ(got.located.package_root, project / ".kivo/staging/a/claude");
  EXPECT_EQ(test::read_file(got.located.package_root / "agents/coder.md"), "---\nskills: [lint]\n---\nv1.1\n");
  // Staging moves the package root into the project, while the checkout root still points at the
  // fetched tree.
  EXPECT_EQ(got.located.checkout_root, got.resolved.tree_path);
  EXPECT_EQ(graph->package_names, (std::vector<std::string>{"a", "b", "c"}));
  using F = config::DependencyFilter;
  EXPECT_EQ(graph->root_filters.at("c"), (std::vector<F>{F{F::Include{{}, {"lint"}}}}));
  EXPECT_TRUE(stdfs::exists(project / ".kivo/staging/c/claude/skills/lint/SKILL.md"));
}

TEST_F(ResolverGitTest, AForcePushedTagWarnsOrFailsUnderFrozen) {
  GitRemote& a = remote("a");
  std::string base = a.commit({{"agents/coder.md", "base"}});
  a.tag("v1.0.0");
  a.commit({{"agents/coder.md", "old"}});
  a.tag("v1.1.0");
  add_git("a", a.url(), "^1.0");
  auto first = run("cache-one");
  ASSERT_TRUE(first) << first.error().message();
  const source::ResolvedRef& locked = first->packages.find("a")->resolved;
  ASSERT_EQ(locked.version_tag, "v1.1.0");
  // The lock names both the tag and the old commit, so the next run can tell that the tag has
  // moved.
  LockedSources lock{{"a", lock::LockedSource{a.url(), std::nullopt, std::nullopt, "v1.1.0", *locked.commit}}};

  // The tag moves to a rewritten history and the old commit is gone.
  a.git({"reset", "-q", "--hard", base});
  a.branch("rewrite");
  std::string moved = a.commit({{"agents/coder.md", "new"}});
  a.tag("v1.1.0");
  a.git({"push", "-q", "--force", "origin", "HEAD:refs/heads/main"});
  // gc keeps objects that a reflog still names, so the reflog is expired first; the old commit
  // then has no branch, tag or reflog to hold it and is pruned.
  run_git_in(a.bare(), {"reflog", "expire", "--expire=now", "--all"});
  run_git_in(a.bare(), {"gc", "--prune=now", "--quiet"});

  // The cache must be a new one, since `cache-one` has already fetched the old commit.
  auto second = run("cache-two", &lock);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->packages.find("a")->resolved.commit, moved);
  EXPECT_EQ(test::read_file(second->packages.find("a")->located.package_root / "agents/coder.md"), "new");
  ASSERT_EQ(report.diagnostics.size(), 1U);
  EXPECT_EQ(report.diagnostics[0].code, "locked-commit-unreachable");
  EXPECT_EQ(report.diagnostics[0].message,
            "locked commit " + *locked.commit + " for " + a.url() + " is unreachable; re-resolving from current tags");

  // Under frozen the same lock may not be re-resolved, so what was a warning becomes an error.
  options.mode = ResolveMode{ResolveMode::Frozen{}};
  auto frozen = run("cache-three", &lock);
  ASSERT_FALSE(frozen);
  EXPECT_TRUE(frozen.error().is<AppError::LockedCommitUnreachable>()) << frozen.error().message();
}

}  // namespace
}  // namespace kivo::resolve
