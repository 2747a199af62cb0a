/*
 * Drives the whole resolver with a fake source provider, so that version choices, restarts, engine
 * fallbacks and error texts can be checked without git. A test registers releases, adds root
 * dependencies to the config and calls run, which resolves with the fixture's options and gathers
 * warnings in the shared report. The provider logs its fetches, and some tests count the log lines
 * to prove that a pinned version is not fetched again. Config, options and report carry over
 * between the runs of one test unless the test resets them. The last tests use other stagers to
 * see what staging is given.
 */
#include "resolve/resolver.hpp"

#include <gtest/gtest.h>

#include "discover/discover.hpp"
#include "fake_source_provider.hpp"
#include "sync/stage_package.hpp"

namespace kivo::resolve {
namespace {

namespace stdfs = std::filesystem;
using fake::manifest;

std::string url_of(const std::string& name) { return "https://example.com/org/" + name; }

// "{url = ..., version = ...}" lines of a manifest's `[dependencies]`.
std::string git_line(const std::string& name, const std::string& version = "") {
  std::string line = fmt::format("{} = {{ url = \"{}\"", name, url_of(name));
  // Without a version the key is left out, and the request then counts as `latest`.
  if (!version.empty()) {
    line += fmt::format(", version = \"{}\"", version);
  }
  return line + " }\n";
}

// An agent whose front matter uses `skills`.
std::string agent_using(const std::string& skills) {
  return "---\nname: coder\nskills: [" + skills + "]\n---\nDo things.\n";
}

// Staging must not happen without a staging folder.
class UnusedStager : public PackageStager {
 public:
  Result<StagedPackage> stage_package(std::string_view name, LocatedPackage located, const std::optional<std::string>&,
                                      types::Dialect,
                                      const config::SkillOverlays&, RenamePairs, const stdfs::path&,
                                      ResolutionReport&) const override {
    // ADD_FAILURE marks the test as failed but carries on, so the located package is handed back
    // unchanged and the resolver can finish.
    ADD_FAILURE() << "staged " << name;
    return StagedPackage{std::move(located), std::nullopt, nullptr};
  }
};

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, as expected path identities are compared as text with what the resolver reports.
    project = stdfs::canonical(tmp.path()) / "project";
    stdfs::create_directories(project);
    // Leaves a manifest's `>=99` unmet, and the expected messages quote it as the running version.
    options.running_kivo_version = *semver::parse_version("0.5.0");
  }

  void add_git(const std::string& name, std::optional<std::string> version = std::nullopt,
               config::DependencyFilter filter = {config::DependencyFilter::All{}}) {
    config::EffectiveDependency dep;
    dep.source = config::DependencySource{config::DependencySource::Url{url_of(name), std::move(version)}};
    dep.location = config::resolve_dependency_location(project, dep.source, std::nullopt);
    // Declared and effective locations start out equal; the override test replaces only the
    // effective one.
    dep.effective_location = dep.location;
    dep.filter = std::move(filter);
    config.dependencies.insert_or_assign(name, std::move(dep));
  }

  void add_path(const std::string& name, const stdfs::path& path) {
    config::EffectiveDependency dep;
    dep.source = config::DependencySource{config::DependencySource::Path{path}};
    dep.location = config::resolve_dependency_location(project, dep.source, std::nullopt);
    dep.effective_location = dep.location;
    dep.filter = {config::DependencyFilter::All{}};
    config.dependencies.insert_or_assign(name, std::move(dep));
  }

  Result<ResolvedGraph> run(const LockedSources* lock = nullptr) {
    // Cleared so that counts of log lines cover one run. The report is not reset here, which is
    // left to the tests that need it.
    provider.log().clear();
    return resolve(config, provider, stager, lock, options, report);
  }

  // "name=tag@commit" per package, in registration order.
  static std::string chosen(const ResolvedGraph& graph) {
    std::vector<std::string> out;
    for (const auto& [name, package] : graph.packages) {
      // The same tag@commit form appears in oscillation errors; a path source shows as
      // `no-version@no-commit`.
      out.push_back(fmt::format("{}={}", name, format_oscillation_state(package.resolved)));
    }
    return fmt::format("{}", fmt::join(out, " "));
  }

  std::vector<std::string> warnings(std::string_view code) const {
    std::vector<std::string> out;
    for (const Diagnostic& d : report.diagnostics) {
      if (d.code == code) {
        out.push_back(d.message);
      }
    }
    return out;
  }

  std::size_t logged(std::string_view prefix) const {
    // Callers that count fetches of one URL end it with a space, so that `org/a` does not also
    // match names that begin with `a`.
    return static_cast<std::size_t>(std::count_if(provider.log().begin(), provider.log().end(),
                                                  [&](const std::string& line) { return line.starts_with(prefix); }));
  }

  // Declared before the provider, whose initializer reads it; members are built in the order
  // declared.
  test::TempDir tmp;
  stdfs::path project;
  fake::FakeSourceProvider provider{tmp / "trees", tmp / "project"};
  UnusedStager stager;
  config::EffectiveConfig config;
  ResolveOptions options;
  ResolutionReport report;
};

TEST_F(ResolverTest, NoDependenciesGiveAnEmptyGraph) {
  // Stands for a leftover from an earlier run. The resolver must clear it even when there is
  // nothing to resolve.
  report.engine_fallbacks.push_back(EngineFallbackReport{"gone", {}, "1.0.0", {"kivo"}});
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_TRUE(graph->packages.empty());
  EXPECT_TRUE(graph->package_names.empty());
  EXPECT_TRUE(provider.log().empty());
  EXPECT_TRUE(report.engine_fallbacks.empty());
}

TEST_F(ResolverTest, ARestartPinsTheNewChoiceWhichIsTakenUnfetched) {
  provider.release(url_of("a"), "v1.0.0", {{"kivo.toml", manifest("a")}});
  provider.release(url_of("a"), "v1.1.0", {{"kivo.toml", manifest("a")}});
  provider.release(url_of("a"), "v2.0.0", {{"kivo.toml", manifest("a")}});
  provider.release(url_of("b"), "v1.0.0", {{"kivo.toml", manifest("b", git_line("a", "v1"))}});
  add_git("a");
  add_git("b");
  // a is first taken at v2.0.0. b's `v1` rules that out, so v1.1.0 is chosen and the resolution
  // starts over with it pinned. b is fetched in both attempts, a once as v2.0.0 and once as
  // v1.1.0.
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "a=v1.1.0@a-v1.1.0 b=v1.0.0@b-v1.0.0");
  // The second attempt takes a from its pin: a is fetched twice in all.
  EXPECT_EQ(logged("version https://example.com/org/a "), 2U);
  EXPECT_EQ(logged("version https://example.com/org/b "), 2U);
  EXPECT_EQ(graph->package_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(graph->packages.find("b")->dependencies, std::vector<std::string>{"a"});
  // The root's `latest` is recorded first and b's range second; both survive, though the pin
  // settled the version.
  ASSERT_EQ(graph->constraints.at("a").size(), 2U);
  EXPECT_EQ(graph->constraints.at("a")[1].required_by, "b");
  EXPECT_EQ(constraint::to_string(graph->constraints.at("a")[1].constraint), ">=1.0.0, <2.0.0");
}

TEST_F(ResolverTest, ARestartBackToAnEarlierChoiceIsAnOscillation) {
  // Which version of p is registered decides which constraint its own
  // subtree places on it, and the later request of s always re-chooses.
  provider.release(url_of("p"), "v1.0.0", {{"kivo.toml", manifest("p", git_line("y"))}}, "a");
  provider.release(url_of("p"), "v2.0.0", {{"kivo.toml", manifest("p", git_line("x"))}}, "b");
  provider.release(url_of("x"), "v1.0.0", {{"kivo.toml", manifest("x", git_line("p", "v1"))}});
  provider.release(url_of("y"), "v1.0.0", {{"kivo.toml", manifest("y", git_line("p", "v2"))}});
  provider.release(url_of("s"), "v1.0.0", {{"kivo.toml", manifest("s", git_line("p"))}});
  add_git("p");
  add_git("s");
  // The first attempt takes p at v2.0.0, whose x asks for `v1`; when s then asks for p, v1.0.0 is
  // chosen and pinned for a restart. That p leads to y, which asks for `v2`, so s brings v2.0.0
  // and another restart, after which x brings v1.0.0 back. The chain holds the choices made at
  // restarts, so the very first v2.0.0 is not in it.
  auto graph = run();
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().message(),
            "resolution failed: version conflict for `p`: resolution oscillation detected "
            "for `p`: v1.0.0@a -> v2.0.0@b -> v1.0.0@a");
}

TEST(OscillationStateTest, NamesTagVersionAndCommit) {
  source::ResolvedRef ref{"p", semver::parse_version("1.2.0").value(), "v1.2.0", "abc", "/t"};
  EXPECT_EQ(format_oscillation_state(ref), "v1.2.0@abc");
  // Without a tag the version stands in for it, and with neither the fixed placeholders do.
  ref.version_tag.reset();
  EXPECT_EQ(format_oscillation_state(ref), "1.2.0@abc");
  ref.version.reset();
  ref.commit.reset();
  EXPECT_EQ(format_oscillation_state(ref), "no-version@no-commit");
}

TEST(VerifyConstraintsTest, ChecksSemverConstraintsInRegistrationOrder) {
  ResolvedGraph graph;
  auto add = [&](const char* name, std::optional<semver::Version> version) {
    ResolvedPackage package;
    package.name = name;
    package.resolved.version = std::move(version);
    graph.packages.insert_or_assign(name, package);
  };
  // z is registered before a, although the constraint table lists a first. Both break a
  // constraint, and the error must be the one for z.
  add("z", semver::parse_version("1.0.0").value());
  add("a", semver::parse_version("1.0.0").value());
  add("path", std::nullopt);
  auto record = [](const char* text, const char* by) {
    return ConstraintRecord{constraint::parse_version_constraint(std::string_view(text)), by};
  };
  // For z the first three entries pass: `latest` and `main` carry no range to check, and `^1`
  // admits 1.0.0. `path` has no version and `absent` is not in the graph, so their `^9` is passed
  // over, as the last check shows.
  ConstraintTable constraints{{"a", {record("^2", "x")}},
                              {"z", {record("latest", "k"), record("main", "k"), record("^1", "k"), record("^3", "y")}},
                              {"path", {record("^9", "k")}},
                              {"absent", {record("^9", "k")}}};
  auto failed = verify_constraints(graph, constraints);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "resolution failed: version conflict for `z`: resolved version 1.0.0 does not "
                                      "satisfy constraint ^3 (required by `y`)");
  constraints.erase("a");
  constraints.erase("z");
  EXPECT_TRUE(verify_constraints(graph, constraints));
}

TEST_F(ResolverTest, AnEngineFallbackWarnsPinsAndReports) {
  provider.release(url_of("e"), "v1.0.0", {{"kivo.toml", manifest("e")}});
  provider.release(url_of("e"), "v2.0.0", {{"kivo.toml", manifest("e", "", ">=99")}});
  // p and s force one restart after e fell back.
  provider.release(url_of("p"), "v1.0.0");
  provider.release(url_of("p"), "v2.0.0");
  provider.release(url_of("s"), "v1.0.0", {{"kivo.toml", manifest("s", git_line("p", "v1"))}});
  add_git("e", ">=1");
  add_git("p");
  add_git("s");
  // The lock points at v2.0.0, which needs kivo `>=99` while 0.5.0 is running, so the resolver has
  // to leave the locked version and take v1.0.0, which also meets `>=1`.
  LockedSources lock{{"e", lock::LockedSource{url_of("e"), std::nullopt, std::nullopt, "v2.0.0", "e-v2.0.0"}}};
  auto graph = run(&lock);
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "e=v1.0.0@e-v1.0.0 p=v1.0.0@p-v1.0.0 s=v1.0.0@s-v1.0.0");
  const std::string unmet = "requires-kivo `>=99` (running 0.5.0; use a kivo version matching `>=99`)";
  EXPECT_EQ(warnings("requires-kivo-fallback"),
            std::vector<std::string>{"skipping `e` 2.0.0: " + unmet + "; required by kivo.toml"});
  // The lock warning comes on top of the plain fallback one. Neither is repeated by the restart,
  // since e is pinned at 1.0.0 by then.
  EXPECT_EQ(
      warnings("requires-kivo-lock-fallback"),
      std::vector<std::string>{"locked `e` 2.0.0 is engine-incompatible (" + unmet + "); selected 1.0.0 instead"});
  // The locked candidate and the fallback once; the restart took the pin.
  EXPECT_EQ(logged("locked https://example.com/org/e "), 1U);
  EXPECT_EQ(logged("version https://example.com/org/e "), 1U);
  ASSERT_EQ(report.engine_fallbacks.size(), 1U);
  const EngineFallbackReport& fallback = report.engine_fallbacks[0];
  EXPECT_EQ(fallback.source, "e");
  EXPECT_EQ(fallback.selected_version, "1.0.0");
  ASSERT_EQ(fallback.skipped.size(), 1U);
  EXPECT_EQ(fallback.skipped[0].version, "2.0.0");
  ASSERT_EQ(fallback.skipped[0].requirements.size(), 1U);
  EXPECT_EQ(fallback.skipped[0].requirements[0].requirement, ">=99");
  EXPECT_EQ(fallback.engines, std::vector<std::string>{"kivo"});
}

TEST_F(ResolverTest, EngineIncompatibleCandidatesEndTheirWay) {
  const std::string unmet = "requires-kivo `>=99` (running 0.5.0; use a kivo version matching `>=99`)";
  // Registered out of order; the report must sort them as versions, with 1.10.0 ahead of 1.9.3.
  for (const char* tag : {"v1.2.0", "v1.10.0", "v1.9.3"}) {
    provider.release(url_of("f"), tag, {{"kivo.toml", manifest("f", "", ">=99")}});
  }
  // Compatible with the engine but outside the `^1` asked for below, so it cannot rescue the
  // resolution and is not named in the report.
  provider.release(url_of("f"), "v2.0.0", {{"kivo.toml", manifest("f")}});
  provider.commit(url_of("u"), "u-head", {{"kivo.toml", manifest("u", "", ">=99")}});
  provider.ref(url_of("u"), "HEAD", "u-head");
  provider.commit(url_of("w"), "w-head", {{"kivo.toml", manifest("w", "", ">=99")}});
  provider.ref(url_of("w"), "HEAD", "w-head", semver::parse_version("1.0.0").value());

  add_git("f", "^1");
  auto all_gone = run();
  ASSERT_FALSE(all_gone);
  EXPECT_EQ(all_gone.error().message(),
            "resolution failed: engine requirements are unsatisfiable for `f`: no compatible candidate remains:\n"
            "  1.10.0: " +
                unmet + "\n  1.9.3: " + unmet + "\n  1.2.0: " + unmet);
  EXPECT_EQ(warnings("requires-kivo-fallback").size(), 3U);

  // Cleared so that the empty list checked below speaks for the frozen run alone.
  report = {};
  options.mode = ResolveMode{ResolveMode::Frozen{}};
  LockedSources lock{{"f", lock::LockedSource{url_of("f"), std::nullopt, std::nullopt, "v1.10.0", "f-v1.10.0"}}};
  // Frozen holds to the locked version: v1.10.0 fails at once, with no fallback and no warning.
  auto frozen = run(&lock);
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().message(),
            "frozen violation: --frozen locked source `f` version 1.10.0 is incompatible: " + unmet);
  EXPECT_TRUE(report.diagnostics.empty());

  options.mode = ResolveMode{};
  config.dependencies.clear();
  // u offers only `HEAD` without a version, so there is no version to skip and no older one to
  // fall back to; the message says `HEAD/path` in its place.
  add_git("u");
  auto untagged = run();
  ASSERT_FALSE(untagged);
  EXPECT_EQ(untagged.error().message(),
            "resolution failed: source `u` is incompatible with the running engine: "
            "version HEAD/path requires " +
                unmet + "; required by kivo.toml");

  // A source that offers the same version again cannot fall back forever.
  report = {};
  config.dependencies.clear();
  add_git("w");
  auto again = run();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "resolution failed: source `w` is incompatible with the running engine: "
            "version 1.0.0 requires " +
                unmet + "; required by kivo.toml");
  EXPECT_EQ(warnings("requires-kivo-fallback").size(), 1U);
  // The first answer, 1.0.0, is skipped with a warning; the second is 1.0.0 again, which ends in
  // an error instead of a third request.
  EXPECT_EQ(logged("ref https://example.com/org/w HEAD"), 2U);
}

TEST_F(ResolverTest, CyclesEndAndQueuedRootRequestsGetTheirItems) {
  provider.release(url_of("a"), "v1.0.0",
                   {{"kivo.toml", manifest("a", git_line("b") + git_line("a"))}, {"agents/coder.md", "# coder"}});
  provider.release(url_of("b"), "v1.0.0", {{"kivo.toml", manifest("b", git_line("a", "main"))}});
  add_git("a");
  // a asks for b and for itself, and b asks for a as `main`, so the walk meets a again while it is
  // still being resolved. `main` against an earlier `latest` for the same item is worth a warning
  // and does not fail the run.
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "a=v1.0.0@a-v1.0.0 b=v1.0.0@b-v1.0.0");
  // b's request for a arrived as a wanted request while a was resolving;
  // its items were selected when a finished.
  EXPECT_EQ(warnings("potential-version-drift"),
            std::vector<std::string>{"potential version drift: item 'coder' from 'a' requested as ref:main but "
                                     "already seen as latest"});
}

TEST_F(ResolverTest, IdentitiesMustNotCollide) {
  provider.release(url_of("a"), "v1.0.0", {{"kivo.toml", manifest("a")}});
  provider.release(url_of("b"), "v1.0.0",
                   {{"kivo.toml", manifest("b", "a = { url = \"https://example.com/org/other\" }\n")}});
  // The same repository, but the subpath is part of the identity, so `a` and `a@x` are different
  // sources.
  provider.release(url_of("c"), "v1.0.0",
                   {{"kivo.toml", manifest("c", "a = { url = \"https://example.com/org/a\", subpath = \"x\" }\n")}});
  add_git("a");
  add_git("b");
  auto conflicting = run();
  ASSERT_FALSE(conflicting);
  EXPECT_EQ(conflicting.error().message(),
            "resolution failed: source `a` was referenced with conflicting identities: existing "
            "`git:example.com/org/a`, incoming `git:example.com/org/other`");

  config.dependencies.erase("b");
  add_git("c");
  auto subpath = run();
  ASSERT_FALSE(subpath);
  EXPECT_EQ(subpath.error().message(),
            "resolution failed: source `a` was referenced with conflicting identities: existing "
            "`git:example.com/org/a`, incoming `git:example.com/org/a@x`");

  config.dependencies.clear();
  add_git("a");
  config::EffectiveDependency twin = *config.dependencies.find("a");
  // The URL is spelled differently, but the host's case and the `.git` ending do not count, so two
  // names end up with one identity.
  std::get<config::DependencySource::Url>(twin.source.value).url = "https://EXAMPLE.com/org/a.git";
  config.dependencies.insert_or_assign("twin", twin);
  auto duplicate = run();
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(),
            "resolution failed: duplicate source identity: `a` and `twin` both resolve to `git:example.com/org/a`");
}

TEST_F(ResolverTest, AnOverrideKeepsTheDeclaredIdentityAndOwnsItsFolder) {
  provider.release(url_of("b"), "v1.0.0", {{"kivo.toml", manifest("b", git_line("o", "v3"))}});
  test::write_file(project / "local/o/agents/x.md", "# x");
  // No release of o is registered with the provider, so the run can succeed only if the declared
  // git source is not fetched.
  add_git("o", "v9");
  config::EffectiveDependency& o = *config.dependencies.find("o");
  o.source = config::DependencySource{config::DependencySource::Path{"local/o"}};
  // Only the effective location moves to the local folder. `location` stays at the git source that
  // b's manifest also names, so the two requests for o agree on what was declared.
  o.effective_location = config::resolve_dependency_location(project, o.source, std::nullopt);
  add_git("b");
  options.overrides.insert_or_assign("o", project / "local/o");
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "o=no-version@no-commit b=v1.0.0@b-v1.0.0");
  EXPECT_EQ(types::display_source_identity(graph->packages.find("o")->identity),
            "path:" + (project / "local/o").string());
  EXPECT_EQ(logged("path "), 1U) << "the child's request for o never re-chooses a path source";
}

TEST_F(ResolverTest, SkillReferencesFindTheirProvider) {
  // The three skills take different routes: `lint` is in a dependency of a, `fmt` in a root
  // package whose filter excludes it, and `far` in a root package unrelated to a.
  provider.release(url_of("a"), "v1.0.0",
                   {{"kivo.toml", manifest("a", git_line("b"))}, {"agents/coder.md", agent_using("lint, fmt, far")}});
  provider.release(url_of("b"), "v1.0.0", {{"skills/lint/SKILL.md", "# lint"}});
  provider.release(url_of("c"), "v1.0.0", {{"skills/fmt/SKILL.md", "# fmt"}, {"skills/lint/SKILL.md", "# lint"}});
  provider.release(url_of("d"), "v1.0.0", {{"skills/far/SKILL.md", "# far"}});
  add_git("a", std::nullopt, {config::DependencyFilter::OnlyAgents{}});
  add_git("c", std::nullopt, {config::DependencyFilter::Exclude{{"skills\\fmt"}}});
  // An empty include list wants no agents and no skills; the later request for `far` is added as a
  // second filter, not merged into this one.
  add_git("d", "^1", {config::DependencyFilter::Include{{}, {}}});
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  using F = config::DependencyFilter;
  // lint from a's own dependency (not c), far from the unrelated d, fmt
  // excluded by c's root request under its path with the other slash.
  EXPECT_EQ(graph->root_filters.at("b"), (std::vector<F>{F{F::Include{{}, {"lint"}}}}));
  EXPECT_EQ(graph->root_filters.at("c"), (std::vector<F>{F{F::Exclude{{"skills\\fmt"}}}}));
  EXPECT_EQ(graph->root_filters.at("d"), (std::vector<F>{F{F::Include{{}, {}}}, F{F::Include{{}, {"far"}}}}));

  // Edits the release's tree in place, so the second run sees an agent whose skill no package has.
  // The error lists the packages searched.
  test::write_file(provider.tree("a-v1.0.0") / "agents/coder.md", agent_using("ghost"));
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "resolution failed: skill `ghost` not found (required by a/coder; searched "
            "packages: [\"a\", \"b\", \"c\", \"d\"])");
}

TEST_F(ResolverTest, AnItemRequestedAgainMustAgree) {
  provider.release(url_of("a"), "v1.0.0", {{"agents/coder.md", "# coder"}});
  provider.release(url_of("b"), "v1.0.0", {{"kivo.toml", manifest("b", git_line("a", "main"))}});
  add_git("a", ">=1");
  add_git("b");
  // b asks for a as `main` and the root as `>=1`. With neither side at `latest`, as one was in the
  // drift warning above, the disagreement over `coder` is an error.
  auto graph = run();
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().message(),
            "resolution failed: version conflict for item `coder` from package `a`: "
            "ref:main vs >=1 (requester chain: kivo.toml)");

  // A wanted item the package lacks is passed over.
  config.dependencies.clear();
  add_git("a", std::nullopt, {config::DependencyFilter::Include{{"ghost", "coder"}, {}}});
  graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_TRUE(report.diagnostics.empty());
}

TEST_F(ResolverTest, APinOutsideALaterConstraintFailsTheFinalCheck) {
  provider.release(url_of("a"), "v1.0.0", {{"kivo.toml", manifest("a", git_line("c"))}});
  provider.release(url_of("a"), "v2.0.0", {{"kivo.toml", manifest("a")}});
  provider.release(url_of("b"), "v1.0.0", {{"kivo.toml", manifest("b", git_line("a", "v1"))}});
  provider.release(url_of("c"), "v1.0.0", {{"kivo.toml", manifest("c", git_line("a", "v2"))}});
  add_git("a");
  add_git("b");
  // a starts at v2.0.0, b's `v1` forces a restart, and a is pinned at v1.0.0. Only that version
  // depends on c, whose `v2` arrives after the pin is in place, so the clash surfaces when the
  // finished graph is checked and not as another restart.
  auto graph = run();
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().message(),
            "resolution failed: version conflict for `a`: resolved version 1.0.0 does not "
            "satisfy constraint >=2.0.0, <3.0.0 (required by `c`)");
}

TEST_F(ResolverTest, FilteredRootsComeLastAndBumpsDropTheManifestVersion) {
  for (const char* tag : {"v1.0.0", "v1.1.0", "v2.0.0"}) {
    provider.release(url_of("a"), tag);
    provider.release(url_of("z"), tag);
  }
  // a is added first but comes last in the graph, because its root request carries a filter and
  // z's does not.
  add_git("a", "v1", {config::DependencyFilter::OnlySkills{}});
  add_git("z", "v1");
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "z=v1.1.0@z-v1.1.0 a=v1.1.0@a-v1.1.0");

  // With the first field true, the manifest's version is dropped for the named packages: a is free
  // to go to v2.0.0, while z, not named, keeps `v1`. With the field false below, a stays within
  // `v1` too.
  options.mode = ResolveMode{ResolveMode::Upgrade{true, {"a"}}};
  graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "z=v1.1.0@z-v1.1.0 a=v2.0.0@a-v2.0.0");
  options.mode = ResolveMode{ResolveMode::Upgrade{false, {}}};
  graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "z=v1.1.0@z-v1.1.0 a=v1.1.0@a-v1.1.0");
}

TEST_F(ResolverTest, LocalPackagesNameTheirNeighbours) {
  // Relative to `pkgs/a` this gives `pkgs/b`, outside a's own folder. That is allowed for a local
  // package, whereas g below is a git package and may not name `/etc`.
  test::write_file(project / "pkgs/a/kivo.toml", manifest("a", "b = { path = \"../b\" }\n"));
  test::write_file(project / "pkgs/b/skills/s/SKILL.md", "# s");
  add_path("a", "pkgs/a");
  provider.release(url_of("g"), "v1.0.0", {{"kivo.toml", manifest("g", "etc = { path = \"/etc\" }\n")}});
  auto graph = run();
  ASSERT_TRUE(graph) << graph.error().message();
  const ResolvedPackage* b = graph->packages.find("b");
  ASSERT_NE(b, nullptr);
  // A local dependency becomes its own checkout root; it is not tied to the folder of the package
  // that named it.
  EXPECT_EQ(b->located.checkout_root, project / "pkgs/b");
  EXPECT_EQ(types::display_source_identity(b->identity), "path:" + (project / "pkgs/b").string());

  add_git("g");
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "config error: invalid config: source `etc` of package `g` has path `/etc` outside the package's checkout");
}

// Records what the resolver hands to staging; copies nothing.
class RecordingStager : public PackageStager {
 public:
  Result<StagedPackage> stage_package(std::string_view name, LocatedPackage located, const std::optional<std::string>&,
                                      types::Dialect dialect,
                                      const config::SkillOverlays&, RenamePairs renames, const stdfs::path& staging_dir,
                                      ResolutionReport&) const override {
    std::string line = fmt::format("{} {} {}", name, types::stored_dialect(dialect), staging_dir.filename().string());
    for (const auto& [from, to] : renames) {
      line += fmt::format(" {}->{}", from, to);
    }
    calls.push_back(line);
    std::optional<HookNames> hooks;
    // Hooks are returned for one package only, so the test can check that `removed_schema_hooks`
    // leaves out a package that returned none.
    if (name == "a") {
      hooks = HookNames{"legacy"};
    }
    return StagedPackage{std::move(located), std::move(hooks), nullptr};
  }
  // Mutable because stage_package is const in the interface and has to append here.
  mutable std::vector<std::string> calls;
};

TEST_F(ResolverTest, StagingGetsTheDeclaredDialectAndRenames) {
  provider.release(url_of("a"), "v1.0.0", {{"kivo.toml", manifest("a", git_line("t"))}});
  provider.release(url_of("t"), "v1.0.0", {{".cursor/agents/x.md", "# x"}});
  add_git("a");
  // a's dialect comes from the config. t has no entry there, so its `cursor` comes from the
  // `.cursor` folder in its tree, and a's rename must not spill over to it.
  config::EffectiveDependency& a = *config.dependencies.find("a");
  a.dialect = types::Dialect::Codex;
  a.rename = {{"old", "new"}};
  options.staging_dir = project / ".kivo/staging";
  RecordingStager recording;
  auto graph = resolve(config, provider, recording, nullptr, options, report);
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(recording.calls, (std::vector<std::string>{"a codex staging old->new", "t cursor staging"}));
  EXPECT_EQ(graph->removed_schema_hooks, (std::map<std::string, HookNames>{{"a", {"legacy"}}}));
}

TEST_F(ResolverTest, EachPackageKeepsWhatDiscoveryFindsInItsFinalStagedCopy) {
  // a is staged at v2 first, then again at v1.1 into the same folder when b
  // restarts the resolution: what planning is handed must be of that copy.
  auto skill = [](const std::string& name) {
    return fmt::format("---\nname: {}\ndescription: d\n---\nBody.\n", name);
  };
  provider.release(url_of("a"), "v1.1.0",
                   {{"kivo.toml", manifest("a")}, {"skills/old/SKILL.md", skill("old")}, {"agents/x.md", "# x"}});
  provider.release(url_of("a"), "v2.0.0", {{"kivo.toml", manifest("a")}, {"skills/new/SKILL.md", skill("new")}});
  provider.release(url_of("b"), "v1.0.0", {{"kivo.toml", manifest("b", git_line("a", "v1"))}});
  add_git("a");
  add_git("b");
  options.staging_dir = project / ".kivo/staging";
  sync::PackageStaging staging;
  auto graph = resolve(config, provider, staging, nullptr, options, report);
  ASSERT_TRUE(graph) << graph.error().message();
  EXPECT_EQ(chosen(*graph), "a=v1.1.0@a-v1.1.0 b=v1.0.0@b-v1.0.0");
  for (const auto& [name, package] : graph->packages) {
    // Discovery is run again over the staged folder and must match the stored result. For a, a
    // result kept from the first staging would still list the skill `new`.
    auto fresh = discover::discover_package(package.located.package_root, name);
    ASSERT_TRUE(fresh && package.discovered) << name;
    EXPECT_EQ(*package.discovered, *fresh) << name;
  }
  const auto& items = *graph->packages.find("a")->discovered;
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[1].name, "old");
}

}  // namespace
}  // namespace kivo::resolve
