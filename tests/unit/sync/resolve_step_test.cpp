#include "sync/resolve_step.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "lock/write.hpp"
#include "source/git_cache.hpp"
#include "support/fake_programs.hpp"
#include "support/git_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/tree_helpers.hpp"
#include "sync/execute.hpp"
#include "sync/provider.hpp"

// The resolution step over real repositories: the sync's own checks around
// the resolver, the upgrade hint and the `--bump` rewrite.
namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using test::GitRemote;

std::string dep_line(const std::string& name, const std::string& url, const std::string& version = "") {
  std::string line = name + " = { url = \"" + url + "\"";
  if (!version.empty()) {
    line += ", version = \"" + version + "\"";
  }
  return line + " }\n";
}

// The real git, found on PATH before the logging stand-in goes first.
stdfs::path real_git() {
  const char* path_value = ::getenv("PATH");
  std::stringstream dirs(path_value != nullptr ? path_value : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((stdfs::path(dir) / "git").c_str(), X_OK) == 0) {
      return stdfs::path(dir) / "git";
    }
  }
  return {};
}

class ResolveStepTest : public test::GitFixture {
 protected:
  void SetUp() override {
    test::GitFixture::SetUp();
    project = tmp() / "project";
    stdfs::create_directories(project);
    cache_env = std::make_unique<test::ScopedEnv>("KIVO_CACHE_DIR", (tmp() / "cache").string());
    stdfs::path git = real_git();
    ASSERT_FALSE(git.empty());
    programs = std::make_unique<test::FakePrograms>();
    programs->add("git", "exec '" + git.string() + "' \"$@\"");
  }

  // The git runs of the last sync whose arguments hold `needle`.
  std::size_t git_runs_with(const std::string& needle) const {
    std::vector<std::string> calls = programs->calls("git");
    return static_cast<std::size_t>(
        std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(std::min(calls_before_sync, calls.size())),
                      calls.end(), [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
  }

  void write_manifest(const std::string& text) { test::write_file(project / "kivo.toml", text); }

  Result<SyncReport> sync(SyncRequest request) {
    calls_before_sync = programs->calls("git").size();
    return execute(config::ProjectContext{project, false}, request);
  }

  static SyncRequest with_hint() {
    SyncRequest request;
    request.options.upgrade_hint = true;
    return request;
  }

  static std::vector<std::string> codes_of(const SyncReport& report, std::string_view code) {
    std::vector<std::string> messages;
    for (const Diagnostic& d : report.diagnostics) {
      if (d.code == code) {
        messages.push_back(d.message);
      }
    }
    return messages;
  }

  void lock_at(const std::string& name, const GitRemote& repo, const std::string& tag) {
    lock::LockFile lock = lock::LockFile::empty();
    lock.dependencies.insert_or_assign(
        name, lock::LockedSource{repo.url(), std::nullopt, std::nullopt, tag, repo.rev_parse(tag + "^{commit}")});
    ASSERT_TRUE(lock::write_lock_file(project, lock));
  }

  stdfs::path project;
  std::unique_ptr<test::ScopedEnv> cache_env;
  std::unique_ptr<test::FakePrograms> programs;
  std::size_t calls_before_sync = 0;
};

TEST_F(ResolveStepTest, AnUnknownUpgradeNameFailsBeforeAnySourceIsReached) {
  write_manifest("[dependencies]\n" + dep_line("a", "file://" + (tmp() / "nowhere").string()));
  SyncRequest request;
  request.upgrade = UpgradeSelection{false, {"ghost"}};
  auto report = sync(request);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "source error: ghost: dependency `ghost` not found in kivo.toml");
  EXPECT_EQ(error::exit_code_class(report.error()), 3);
  EXPECT_EQ(git_runs_with(""), 0U);
  EXPECT_FALSE(stdfs::exists(tmp() / "cache"));
}

TEST_F(ResolveStepTest, StagesEveryPackageAndChecksTheOverrides) {
  GitRemote& a = remote("a");
  a.commit({{"agents/coder.md", "---\ndisallowedTools: Bash\n---\ncoder\n"}});
  a.tag("v1.0.0");
  write_manifest("[dependencies]\n" + dep_line("a", a.url()));
  test::write_file(project / "kivo.local.toml",
                   "[overrides]\nghost = { path = \"../ghost\" }\nspectre = { path = \"/abs/spectre\" }\n");

  auto report = sync(SyncRequest{});
  ASSERT_TRUE(report) << report.error().message();
  std::string staged = test::read_file(project / ".kivo/staging/a/claude/agents/coder.md");
  EXPECT_NE(staged.find("disallowed-tools"), std::string::npos) << staged;
  EXPECT_EQ(codes_of(*report, "override-missing-dep"),
            (std::vector<std::string>{
                "override `ghost` references a dependency not in the resolved project graph",
                "override `spectre` references a dependency not in the resolved project graph"}));
  EXPECT_EQ(report->upgrades_available, 0U);

  // An override request for a name the graph does not hold saves nothing.
  std::string local_before = test::read_file(project / "kivo.local.toml");
  SyncRequest override_request;
  override_request.mutation = ConfigMutation{ConfigMutation::SetOverride{"ghost", tmp() / "ghost"}};
  override_request.mode = SyncMode::Remedy;
  auto refused = sync(override_request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "source error: ghost: dependency `ghost` not found in the resolved project graph");
  EXPECT_EQ(test::read_file(project / "kivo.local.toml"), local_before);
}

TEST_F(ResolveStepTest, TheHintCountsNewerAcceptedVersionsAndListsEachSourceOnce) {
  // a: ^1.2 locked at 1.2.0 with 1.3.0 and 2.0.0 listed counts.
  GitRemote& a = remote("a");
  for (const char* tag : {"v1.2.0", "v1.3.0", "v2.0.0"}) {
    a.commit({{"agents/a.md", tag}});
    a.tag(tag);
  }
  // b: ^1.2 at 1.2.0 with only 2.0.0 newer counts nothing.
  GitRemote& b = remote("b");
  for (const char* tag : {"v1.2.0", "v2.0.0"}) {
    b.commit({{"agents/b.md", tag}});
    b.tag(tag);
  }
  // c: pinned to a branch, never listed for the hint.
  GitRemote& c = remote("c");
  c.commit({{"agents/c.md", "c"}});
  c.tag("v9.0.0");
  test::write_file(tmp() / "local/agents/d.md", "d");
  write_manifest("[dependencies]\n" + dep_line("a", a.url(), "^1.2") + dep_line("b", b.url(), "^1.2") +
                 dep_line("c", c.url(), "main") + "d = { path = \"" + (tmp() / "local").string() + "\" }\n");
  auto listings_of = [&](const GitRemote& repo) {
    return git_runs_with("ls-remote --heads --tags --end-of-options " + repo.url());
  };

  lock_at("a", a, "v1.2.0");
  auto report = sync(with_hint());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->upgrades_available, 1U);
  EXPECT_TRUE(codes_of(*report, "upgrade-hint-unavailable").empty());
  // a is kept at its lock: one listing serves the hint and the check of
  // its locked tag; c and d are never listed for the hint.
  EXPECT_EQ(listings_of(a), 1U);
  EXPECT_EQ(listings_of(c), 0U);
  std::size_t b_with_hint = listings_of(b);

  lock_at("a", a, "v1.2.0");
  auto quiet = sync(SyncRequest{});
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_EQ(quiet->upgrades_available, 0U);
  // Without the hint only the check of the locked tag lists a.
  EXPECT_EQ(listings_of(a), 1U);
  // b was listed while resolving: the hint does not list it again.
  EXPECT_GE(b_with_hint, 1U);
  EXPECT_EQ(listings_of(b), b_with_hint);
}

TEST_F(ResolveStepTest, NoHintUnderFrozen) {
  GitRemote& a = remote("a");
  for (const char* tag : {"v1.2.0", "v1.3.0"}) {
    a.commit({{"agents/a.md", tag}});
    a.tag(tag);
  }
  write_manifest("[dependencies]\n" + dep_line("a", a.url(), "=1.2.0"));
  ASSERT_TRUE(sync(SyncRequest{}));
  write_manifest("[dependencies]\n" + dep_line("a", a.url(), "^1.2"));
  SyncRequest request = with_hint();
  request.options.frozen = true;
  auto report = sync(request);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->upgrades_available, 0U);
  // Listed once all the same, to tell whether the cache entry is current.
  EXPECT_EQ(git_runs_with("ls-remote"), 1U);
}

TEST_F(ResolveStepTest, BumpRewritesOnlyRequirementsTheUpgradeLeaves) {
  GitRemote& a = remote("a");
  for (const char* tag : {"v1.2.0", "v1.5.0"}) {
    a.commit({{"agents/a.md", tag}});
    a.tag(tag);
  }
  write_manifest("[dependencies]\n" + dep_line("a", a.url(), "^1.2"));
  SyncRequest request;
  request.upgrade = UpgradeSelection{true, {}};
  request.mode = SyncMode::Remedy;

  // 1.5.0 still meets ^1.2: nothing to rewrite.
  auto within = sync(request);
  ASSERT_TRUE(within) << within.error().message();
  EXPECT_TRUE(within->upserts.empty());

  a.commit({{"agents/a.md", "v2"}});
  a.tag("v2.0.0");
  auto beyond = sync(request);
  ASSERT_TRUE(beyond) << beyond.error().message();
  ASSERT_EQ(beyond->upserts.size(), 1U);
  EXPECT_EQ(beyond->upserts[0].name, "a");
  EXPECT_EQ(beyond->upserts[0].previous_version, "^1.2");
  EXPECT_EQ(beyond->upserts[0].version, "v2.0.0");
  EXPECT_EQ(test::read_file(project / ".kivo/staging/a/claude/agents/a.md"), "v2");
}

TEST_F(ResolveStepTest, AnAliasConflictWarnsOncePerSync) {
  GitRemote& x = remote("x");
  GitRemote& y = remote("y");
  for (GitRemote* repo : {&x, &y}) {
    std::string name = repo == &x ? "x" : "y";
    repo->commit({{"kivo.toml", "[package]\nname = \"" + name + "\"\nversion = \"1.0.0\"\n[models.fast]\nmodel = \"" +
                                    name + "-model\"\n"},
                  {"agents/" + name + ".md", name}});
    repo->tag("v1.0.0");
  }
  write_manifest("[dependencies]\n" + dep_line("x", x.url()) + dep_line("y", y.url()));
  auto report = sync(SyncRequest{});
  ASSERT_TRUE(report) << report.error().message();
  std::vector<std::string> conflicts = codes_of(*report, "model-alias-conflict");
  ASSERT_EQ(conflicts.size(), 1U);
  EXPECT_NE(conflicts[0].find("defined by both `x` and `y`"), std::string::npos) << conflicts[0];
}

// A cache entry that stands at the locked commit is resolved from at once;
// its refresh follows the resolution, as it would have come at the
// checkout: the new tag reaches the entry and the hint, and an entry whose
// refresh fails is cloned again.
TEST_F(ResolveStepTest, AnEntryAtItsLockedCommitIsRefreshedOnceTheResolutionEnds) {
  GitRemote& a = remote("a");
  a.commit({{"agents/a.md", "one"}});
  a.tag("v1.0.0");
  write_manifest("[dependencies]\n" + dep_line("a", a.url(), "^1.0"));
  ASSERT_TRUE(sync(SyncRequest{}));
  Result<source::GitCacheEntry> entry =
      source::git_cache_entry(a.url(), source::GlobalCache{tmp() / "cache"});
  ASSERT_TRUE(entry);
  const std::string locked = a.rev_parse("v1.0.0^{commit}");
  ASSERT_EQ(run_git_in(entry->dir, {"rev-parse", "HEAD"}), locked);

  a.commit({{"agents/a.md", "two"}});
  a.tag("v1.1.0");
  auto report = sync(with_hint());
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->upgrades_available, 1U);
  EXPECT_EQ(git_runs_with("ls-remote"), 1U);
  EXPECT_EQ(git_runs_with(" fetch "), 1U);
  EXPECT_EQ(run_git_in(entry->dir, {"tag", "--list", "v1.1.0"}), "v1.1.0");
  EXPECT_EQ(run_git_in(entry->dir, {"rev-parse", "HEAD"}), locked);
  EXPECT_EQ(test::read_file(project / ".kivo/staging/a/claude/agents/a.md"), "one");

  // Nothing new: nothing fetched.
  ASSERT_TRUE(sync(SyncRequest{}));
  EXPECT_EQ(git_runs_with(" fetch "), 0U);

  // A configuration git cannot read fails the refresh: cloned again.
  a.tag("v1.2.0");
  test::write_file(entry->dir / ".git/config", "[broken\n");
  auto repaired = sync(SyncRequest{});
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(git_runs_with(" clone "), 1U);
  EXPECT_EQ(run_git_in(entry->dir, {"tag", "--list", "v1.2.0"}), "v1.2.0");
  EXPECT_EQ(run_git_in(entry->dir, {"rev-parse", "HEAD"}), locked);
  EXPECT_EQ(test::read_file(project / ".kivo/staging/a/claude/agents/a.md"), "one");
}

// A listing that counts its calls and serves fixed versions.
class FixedListing : public resolve::VersionListing {
 public:
  explicit FixedListing(std::vector<std::string> versions) : m_versions(std::move(versions)) {}
  Result<std::vector<resolve::AvailableVersion>> list_versions(std::string_view /*url*/) const override {
    ++calls;
    std::vector<resolve::AvailableVersion> out;
    for (const std::string& v : m_versions) {
      out.push_back(resolve::AvailableVersion{"v" + v, "c0ffee", semver::parse_version(v).value()});
    }
    return out;
  }
  mutable int calls = 0;

 private:
  std::vector<std::string> m_versions;
};

resolve::ResolvedGraph one_package(std::optional<std::string> version, std::vector<std::string> constraints,
                                   bool path_source = false) {
  resolve::ResolvedPackage package;
  package.name = "tools";
  if (version) {
    package.resolved.version = semver::parse_version(*version).value();
  }
  package.source = path_source ? config::DependencySource{config::DependencySource::Path{"/x"}}
                               : config::DependencySource{config::DependencySource::Url{"https://h/x.git", {}}};
  resolve::ResolvedGraph graph;
  graph.packages.insert_or_assign("tools", package);
  graph.package_names.push_back("tools");
  for (const std::string& text : constraints) {
    graph.constraints["tools"].push_back(
        resolve::ConstraintRecord{resolve::constraint::parse_version_constraint(text), "kivo.toml"});
  }
  return graph;
}

TEST(UpgradeHintTest, CountsOnlyWhatEveryRequirementAccepts) {
  struct Case {
    std::string label;
    resolve::ResolvedGraph graph;
    std::vector<std::string> listed;
    std::uint64_t count;
    int listings;
  };
  std::vector<Case> cases;
  cases.push_back({"caret", one_package("1.2.0", {"^1.2"}), {"1.2.0", "1.3.0", "2.0.0"}, 1, 1});
  cases.push_back({"caret, only a major", one_package("1.2.0", {"^1.2"}), {"1.2.0", "2.0.0"}, 0, 1});
  cases.push_back({"two requesters", one_package("1.2.0", {"^1.2", "<1.3"}), {"1.2.0", "1.3.0"}, 0, 1});
  cases.push_back({"latest", one_package("1.0.0", {"latest"}), {"1.0.0", "1.1.0"}, 1, 1});
  cases.push_back({"latest, nothing newer", one_package("1.1.0", {"latest"}), {"1.0.0", "1.1.0"}, 0, 1});
  cases.push_back({"a ref selector", one_package("1.0.0", {"^1", "main"}), {"1.5.0"}, 0, 0});
  cases.push_back({"a path source", one_package("1.0.0", {"^1"}, true), {"1.5.0"}, 0, 0});
  cases.push_back({"no version", one_package(std::nullopt, {"^1"}), {"1.5.0"}, 0, 0});
  cases.push_back({"no constraint recorded", one_package("1.0.0", {}), {"1.5.0"}, 0, 0});
  for (const Case& c : cases) {
    FixedListing listing(c.listed);
    Diagnostics diagnostics;
    EXPECT_EQ(upgrade_hint(c.graph, listing, diagnostics), c.count) << c.label;
    EXPECT_EQ(listing.calls, c.listings) << c.label;
    EXPECT_TRUE(diagnostics.empty()) << c.label;
  }
}

TEST(UpgradeHintTest, AnUnreachableSourceWarnsWithItsPasswordMasked) {
  test::TempDir tmp;
  test::ScopedEnv home("HOME", tmp.path().string());
  resolve::ResolvedGraph graph = one_package("1.0.0", {"^1"});
  const std::string url = "https://kivo:s3cret@127.0.0.1:9/x.git";
  graph.packages.find("tools")->source = config::DependencySource{config::DependencySource::Url{url, {}}};
  source::GlobalCache cache{tmp / "cache"};
  CachedSourceProvider provider(cache, tmp.path());
  Diagnostics diagnostics;
  EXPECT_EQ(upgrade_hint(graph, provider, diagnostics), 0U);
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].code, "upgrade-hint-unavailable");
  EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Warning);
  const std::string& message = diagnostics[0].message;
  EXPECT_TRUE(message.starts_with("could not list current versions for upgrade hint on `tools` "
                                  "(https://kivo:***@127.0.0.1:9/x.git): git command failed: "))
      << message;
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}

}  // namespace
}  // namespace kivo::sync
