/*
 * Tests the pieces that turn a package's manifest into work for the resolver and explain the
 * outcome. child_requests makes dependency requests out of manifest entries, checking paths
 * against the parent's checkout and applying the user's overrides; select_items narrows a
 * registered package to the items a request's filter wants. The remaining tests cover the reports
 * on engine-incompatible versions and the rewriting of version texts that an upgrade has outgrown.
 * The path tests need real folders and links on disk, while the others build their input in
 * memory.
 */
#include "resolve/package/requests.hpp"

#include <gtest/gtest.h>

#include "resolve/bump.hpp"
#include "resolve/package/candidate_report.hpp"
#include "resolve/report.hpp"
#include "support/temp_dir.hpp"

namespace kivo::resolve::package {
namespace {

namespace stdfs = std::filesystem;

semver::Version ver(const char* text) { return *semver::parse_version(text); }

VersionConstraint vc(const char* text) { return constraint::parse_version_constraint(std::string_view(text)); }

config::InstallDep git_dep(const char* url, std::optional<std::string> version = std::nullopt) {
  config::InstallDep dep;
  dep.url = url;
  dep.version = std::move(version);
  return dep;
}

config::InstallDep path_dep(const char* path) {
  config::InstallDep dep;
  dep.path = path;
  return dep;
}

// Entries go in one by one in the order given, and the tests read the requests back by position,
// so the order of the list matters. A repeated name would replace the earlier entry.
config::SourceManifest manifest_with(std::initializer_list<std::pair<std::string, config::InstallDep>> deps) {
  config::SourceManifest manifest;
  manifest.package.name = "parent";
  for (const auto& [name, dep] : deps) {
    manifest.dependencies.insert_or_assign(name, dep);
  }
  return manifest;
}

std::string describe(const types::SourceIdentity& identity) { return types::display_source_identity(identity); }

// Lays out a fetched package at `cache/tools/pkg` with a sibling folder `shared` in the same
// checkout. `git_parent` describes it as a git package, whose paths may reach other folders of the
// checkout but not beyond it.
class ChildRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected identities are built from this path and compared as text, so links in the temporary
    // folder's own path must be resolved first.
    checkout = stdfs::canonical(tmp.path()) / "cache/tools";
    stdfs::create_directories(checkout / "pkg");
    stdfs::create_directories(checkout / "shared");
    stdfs::create_directories(tmp / "b");
    // `out/ssl` looks as if it lies under the package, but following the link leads to `/etc/ssl`;
    // a check on the text alone would let it through.
    stdfs::create_symlink("/etc", checkout / "pkg/out");
    git_parent = ParentLocation{checkout / "pkg", checkout, false};
  }

  test::TempDir tmp;
  stdfs::path checkout;
  ParentLocation git_parent;
  ResolveOptions options;
};

TEST_F(ChildRequestsTest, BadEntriesFailTheWholeList) {
  struct Case {
    const char* label;
    config::InstallDep bad;
    std::string error;
  };
  config::InstallDep both = git_dep("https://example.com/b");
  both.path = "b";
  // From `cache/tools/pkg`, `../../..` climbs through `tools` and `cache` to the temporary folder,
  // two levels above the checkout. The link row stays inside by its text and leaves only once the
  // link is followed.
  const Case cases[] = {
      {"neither", config::InstallDep{},
       "config error: invalid config: source `bad` has neither `url` nor `path` — one "
       "is required"},
      {"both", both, "config error: invalid config: source `bad` has both `url` and `path` — pick one"},
      {"absolute", path_dep("/etc"),
       "config error: invalid config: source `bad` of package `parent` has path `/etc` outside the package's checkout"},
      {"climbing out", path_dep("../../.."),
       "config error: invalid config: source `bad` of package `parent` has path `../../..` outside the package's "
       "checkout"},
      {"a link leading out", path_dep("out/ssl"),
       "config error: invalid config: source `bad` of package `parent` has path `out/ssl` outside the package's "
       "checkout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The valid entry is listed first, so its request may already have been made when `bad` is
    // reached; the call must still return an error and not a partial list.
    config::SourceManifest manifest = manifest_with({{"good", git_dep("https://example.com/good")}, {"bad", c.bad}});
    auto got = child_requests("parent", git_parent, manifest, options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_TRUE(got.error().is<AppError::Config>());
  }
}

TEST_F(ChildRequestsTest, PathsJoinUnderThePackageAsFetched) {
  // Inside the checkout, beside the package: allowed for a git parent.
  config::SourceManifest manifest = manifest_with({{"shared", path_dep("../shared")}});
  auto got = child_requests("parent", git_parent, manifest, options);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1U);
  const DependencyRequest& shared = got->front();
  // The source keeps the joined path with its `..`, while the identity is the resolved folder, so
  // two spellings of one folder can share an identity.
  EXPECT_EQ(std::get<DependencySource::Path>(shared.source.value).path, checkout / "pkg/../shared");
  EXPECT_EQ(describe(shared.identity), "path:" + (checkout / "shared").string());
  EXPECT_EQ(shared.constraint, VersionConstraint{VersionConstraint::Latest{}});
  EXPECT_EQ(shared.required_by, "parent");

  // A local package may name its neighbours and absolute folders.
  ParentLocation local{tmp.path() / "a", tmp.path() / "a", true};
  stdfs::create_directories(tmp / "a");
  // `/etc` is refused for a git parent. Here the last field of the location is true, marking the
  // parent as local, and that lifts the limit to the checkout.
  manifest = manifest_with({{"b", path_dep("../b")}, {"etc", path_dep("/etc")}});
  got = child_requests("a", local, manifest, options);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ(describe((*got)[0].identity), "path:" + stdfs::canonical(tmp / "b").string());
  EXPECT_EQ(describe((*got)[1].identity), "path:/etc");
}

TEST_F(ChildRequestsTest, GitEntriesAndOverrides) {
  // The mixed-case host and the `.git` ending show that the identity drops both, giving
  // `example.com/org/lib`, while the request's source keeps the URL as written.
  config::InstallDep sub = git_dep("https://Example.com/org/lib.git", "v2");
  sub.subpath = *types::SourceSubpath::create("pkgs/lib");
  sub.filter.only_skills = true;
  config::SourceManifest manifest = manifest_with({{"lib", sub},
                                                   {"latest", git_dep("https://example.com/org/latest")},
                                                   {"branch", git_dep("https://example.com/org/branch", "main")},
                                                   {"swapped", git_dep("https://example.com/org/swapped", "^1")},
                                                   {"escape", path_dep("/etc")}});
  stdfs::create_directories(tmp / "work/swapped");
  options.overrides.insert_or_assign("swapped", tmp / "work/swapped");
  options.overrides.insert_or_assign("escape", tmp / "work/swapped");
  auto got = child_requests("parent", git_parent, manifest, options);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 5U);
  const DependencyRequest& lib = (*got)[0];
  EXPECT_EQ(lib.name, "lib");
  // `v2` is read as a whole major version, whereas `main` below is not a version and becomes a
  // ref.
  EXPECT_EQ(constraint::to_string(lib.constraint), ">=2.0.0, <3.0.0");
  EXPECT_EQ(describe(lib.identity), "git:example.com/org/lib@pkgs/lib");
  EXPECT_EQ(lib.source, (DependencySource{DependencySource::Url{"https://Example.com/org/lib.git", "v2"}}));
  EXPECT_EQ(lib.filter, config::DependencyFilter{config::DependencyFilter::OnlySkills{}});
  EXPECT_EQ((*got)[1].constraint, VersionConstraint{VersionConstraint::Latest{}});
  EXPECT_EQ(constraint::to_string((*got)[2].constraint), "ref:main");

  // The override's folder with `latest`; the declared source stays the declared identity.
  const DependencyRequest& swapped = (*got)[3];
  EXPECT_EQ(swapped.source, (DependencySource{DependencySource::Path{tmp / "work/swapped"}}));
  EXPECT_EQ(swapped.constraint, VersionConstraint{VersionConstraint::Latest{}});
  EXPECT_EQ(describe(swapped.declared_identity), "git:example.com/org/swapped");
  EXPECT_EQ(describe(swapped.identity), "path:" + stdfs::canonical(tmp / "work/swapped").string());
  // An override makes even a refused path acceptable: it is the user's own.
  EXPECT_EQ(describe((*got)[4].declared_identity), "path:/etc");
  EXPECT_EQ(describe((*got)[4].identity), "path:" + stdfs::canonical(tmp / "work/swapped").string());

  // A package without a manifest has no dependencies, which is an empty list and not an error.
  auto none = child_requests("parent", git_parent, std::nullopt, options);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SelectItemsTest, FiltersPickItemsInRegisteredOrder) {
  RegisteredPackage registered;
  registered.path_source = true;
  // The key is kind and name together, so an agent and a skill could share a name. The backslash
  // in the first path matters to the exclude row, which names the same file with a forward slash.
  auto add = [&](types::ItemKind kind, const char* name, const char* path) {
    registered.items.emplace(std::make_pair(kind, std::string(name)), discover::DiscoveredItem{kind, name, path});
  };
  add(types::ItemKind::Agent, "coder", "agents\\coder.md");
  add(types::ItemKind::Agent, "writer", "agents/writer.md");
  add(types::ItemKind::Skill, "review", "skills/review");
  add(types::ItemKind::Hook, "guard", "hooks/guard");
  add(types::ItemKind::BootstrapDoc, "setup", "bootstrap/setup");
  using F = config::DependencyFilter;
  struct Case {
    const char* label;
    F filter;
    std::vector<std::string> items;
  };
  // An include list names agents and skills; the hook is dropped, but the bootstrap document
  // `setup` stays in. The two `only` filters drop that document as well. Names match by exact
  // case, so `Writer` selects nothing, and `setup/` with its trailing slash does not exclude
  // `setup`.
  const Case cases[] = {
      {"all", F{F::All{}}, {"coder", "writer", "review", "guard", "setup"}},
      {"include skills only", F{F::Include{{}, {"review"}}}, {"review", "setup"}},
      {"include an agent, exact names", F{F::Include{{"coder", "Writer"}, {}}}, {"coder", "setup"}},
      {"exclude by name and by path",
       F{F::Exclude{{"review", "agents/coder.md", "setup/"}}},
       {"writer", "guard", "setup"}},
      {"only skills", F{F::OnlySkills{}}, {"review"}},
      {"only agents", F{F::OnlyAgents{}}, {"coder", "writer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DependencyRequest request;
    request.name = "tools";
    request.required_by = "kivo.toml";
    request.constraint = vc("^1.2");
    request.filter = c.filter;
    std::vector<ItemRequest> got = select_items(request, registered);
    std::vector<std::string> names;
    for (const ItemRequest& item : got) {
      names.push_back(item.item);
      EXPECT_EQ(item.package, "tools");
      EXPECT_EQ(item.required_by, "kivo.toml");
      EXPECT_EQ(item.constraint, vc("^1.2"));
      EXPECT_TRUE(item.path_source);
    }
    EXPECT_EQ(names, c.items);
  }
}

UnsatisfiedRequirement kivo_needs(const char* requirement) {
  return UnsatisfiedRequirement{requirement, "kivo", ver("0.1.0")};
}

TEST(CandidateReportTest, ListsRejectedVersionsTheConstraintsAllowNewestFirst) {
  // Filled out of order and with near misses: 2.0.0 lies outside `^1`, `1.0.0-rc.1` is a
  // prerelease that `^1` does not admit, and 1.5.0 belongs to another package. What is left sorts
  // as versions, 1.10.0 before 1.9.3, where sorting as text would put 1.9.3 first.
  RejectedCandidates rejected;
  rejected[{"tools", ver("1.2.0")}] = {kivo_needs(">=2")};
  rejected[{"tools", ver("1.10.0")}] = {kivo_needs(">=3"), UnsatisfiedRequirement{"^2", "halvoran", ver("1.0.0")}};
  rejected[{"tools", ver("1.9.3")}] = {kivo_needs(">=2")};
  rejected[{"tools", ver("2.0.0")}] = {kivo_needs(">=4")};
  rejected[{"tools", ver("1.0.0-rc.1")}] = {kivo_needs(">=1")};
  rejected[{"other", ver("1.5.0")}] = {kivo_needs(">=2")};
  ConstraintRecord caret{vc("^1"), "kivo.toml"};
  ConstraintRecord latest{vc("latest"), "app"};
  const std::string heading =
      "resolution failed: engine requirements are unsatisfiable for `tools`: no compatible "
      "candidate remains:\n";
  const std::string k2 = "requires-kivo `>=2` (running 0.1.0; use a kivo version matching `>=2`)";

  auto report = no_candidate_report("tools", rejected, {{"tools", {caret, latest}}});
  ASSERT_TRUE(report);
  EXPECT_EQ(AppError(AppError::Resolution{*report}).message(),
            heading +
                "  1.10.0: requires-kivo `>=3` (running 0.1.0; use a kivo version matching `>=3`); requires-halvoran "
                "`^2` (running 1.0.0; use a halvoran version matching `^2`)\n"
                "  1.9.3: " +
                k2 + "\n  1.2.0: " + k2);

  // With no constraints recorded for the package, nothing narrows the list of its rejected
  // versions.
  auto unconstrained = no_candidate_report("other", rejected, {});
  ASSERT_TRUE(unconstrained);
  EXPECT_EQ(AppError(AppError::Resolution{*unconstrained}).message(),
            "resolution failed: engine requirements are unsatisfiable for `other`: no compatible candidate "
            "remains:\n  1.5.0: " +
                k2);

  // No report is made when it would have nothing to list: `main` is a ref and not a version range,
  // `^3` admits none of the rejected versions, and `absent` has no rejected versions.
  EXPECT_FALSE(no_candidate_report("tools", rejected, {{"tools", {caret, ConstraintRecord{vc("main"), "b"}}}}));
  EXPECT_FALSE(no_candidate_report("tools", rejected, {{"tools", {ConstraintRecord{vc("^3"), "b"}}}}));
  EXPECT_FALSE(no_candidate_report("absent", rejected, {}));
}

TEST(EngineFallbackMergeTest, MergesBySourceAndVersion) {
  auto skipped = [](const char* version, const char* engine) {
    return SkippedCandidate{version, {EngineRequirement{engine, ">=9"}}};
  };
  ResolutionReport report;
  record_engine_fallback(report, EngineFallbackReport{"tools", {skipped("2.0.0", "kivo")}, "1.0.0", {"kivo"}});
  record_engine_fallback(report, EngineFallbackReport{"other", {skipped("3.0.0", "kivo")}, "2.0.0", {"kivo"}});
  // The second report for `tools` is folded into the first: version 2.0.0 is not listed twice,
  // 1.5.0 is added, and the engines become kivo then halvoran by first appearance. The selected
  // version stays 1.0.0 though this report says 1.1.0.
  record_engine_fallback(
      report,
      EngineFallbackReport{
          "tools", {skipped("2.0.0", "halvoran"), skipped("1.5.0", "halvoran")}, "1.1.0", {"halvoran", "kivo"}});
  ASSERT_EQ(report.engine_fallbacks.size(), 2U);
  const EngineFallbackReport& tools = report.engine_fallbacks[0];
  EXPECT_EQ(tools.source, "tools");
  EXPECT_EQ(tools.selected_version, "1.0.0");
  ASSERT_EQ(tools.skipped.size(), 2U);
  EXPECT_EQ(tools.skipped[0].version, "2.0.0");
  EXPECT_EQ(tools.skipped[0].requirements[0].engine, "halvoran");
  EXPECT_EQ(tools.skipped[1].version, "1.5.0");
  EXPECT_EQ(tools.engines, (std::vector<std::string>{"kivo", "halvoran"}));
  EXPECT_EQ(report.engine_fallbacks[1].source, "other");
}

// A version text is replaced when the resolved version no longer satisfies it, and the new text is
// the resolved tag `v2.1.0`, not the bare number. An empty set of names puts no limit on which
// dependency may change; otherwise the name must be in the set.
TEST(BumpDependencyVersionTest, RewritesOnlyVersionsTheUpgradeOutgrew) {
  types::OrderedMap<ResolvedPackage> packages;
  auto resolved = [&](const char* name, std::optional<semver::Version> version, std::optional<std::string> tag) {
    ResolvedPackage package;
    package.name = name;
    package.resolved = source::ResolvedRef{name, std::move(version), std::move(tag), "c", "/t"};
    packages.insert_or_assign(name, package);
  };
  resolved("tools", ver("2.1.0"), "v2.1.0");
  resolved("untagged", std::nullopt, std::nullopt);
  // A tag but no version: there is nothing to compare with `^1`, so the entry must stay as it is.
  resolved("refonly", std::nullopt, "main");
  struct Case {
    const char* label;
    std::set<std::string> names;
    const char* name;
    config::InstallDep entry;
    std::optional<std::string> bumped;  // the new version text; none: unchanged
  };
  config::InstallDep with_filter = git_dep("u", "^1.2");
  with_filter.filter.only_agents = true;
  // `1.2` and `^1.2` both leave out 2.1.0, so it is the set of names that separates the `named`
  // row from the `not named` one. `^2` still admits 2.1.0 and is kept.
  const Case cases[] = {
      {"outgrown caret", {}, "tools", with_filter, "v2.1.0"},
      {"named", {"tools"}, "tools", git_dep("u", "1.2"), "v2.1.0"},
      {"not named", {"other"}, "tools", git_dep("u", "^1.2"), std::nullopt},
      {"still matching", {}, "tools", git_dep("u", "^2"), std::nullopt},
      {"latest", {}, "tools", git_dep("u", "latest"), std::nullopt},
      {"no version", {}, "tools", git_dep("u"), std::nullopt},
      {"a ref", {}, "tools", git_dep("u", "main"), std::nullopt},
      {"a path dependency", {}, "tools", path_dep("../tools"), std::nullopt},
      {"not resolved", {}, "absent", git_dep("u", "^1"), std::nullopt},
      {"resolved without a version", {}, "untagged", git_dep("u", "^1"), std::nullopt},
      {"resolved without a semantic version", {}, "refonly", git_dep("u", "^1"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = resolve::bump_dependency_version(c.names, packages, c.name, c.entry);
    if (!c.bumped) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.name);
    config::InstallDep expected = c.entry;
    expected.version = c.bumped;
    EXPECT_EQ(got->second, expected);
  }
}

}  // namespace
}  // namespace kivo::resolve::package
