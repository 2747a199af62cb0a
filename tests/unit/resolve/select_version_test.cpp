#include "resolve/select_version.hpp"

#include <gtest/gtest.h>

#include "fake_source_provider.hpp"
#include "source/canonical/canonical_id.hpp"

namespace kivo::resolve {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* k_tools = "https://example.com/org/tools";
constexpr const char* k_bare = "https://example.com/org/bare";  // no tags

// The policy, the source and the lock entry of one selection.
enum class Src { semver, ref, untagged, path };

struct Row {
  const char* label;
  ResolveMode mode;
  Src source;
  std::vector<const char*> constraints;  // version texts; "" is latest
  std::optional<lock::LockedSource> lock;
  std::string expect;                    // "tag version commit" or "error: message"
  std::vector<std::string> log;          // "{U}" stands for the source's URL
  std::vector<std::string> warnings{};
  bool reject_1_0_0 = false;
};

ResolveMode normal() { return ResolveMode{ResolveMode::Normal{}}; }
ResolveMode frozen() { return ResolveMode{ResolveMode::Frozen{}}; }
ResolveMode upgrade(std::set<std::string> names = {}) {
  return ResolveMode{ResolveMode::Upgrade{false, std::move(names)}};
}

lock::LockedSource entry(std::optional<std::string> version, std::optional<std::string> commit,
                         std::optional<std::string> url = std::string(k_tools)) {
  return lock::LockedSource{std::move(url), std::nullopt, std::nullopt, std::move(version), std::move(commit)};
}

std::string fill(std::string text, const std::string& url) {
  for (std::size_t at = text.find("{U}"); at != std::string::npos; at = text.find("{U}")) {
    text.replace(at, 3, url);
  }
  return text;
}

class SelectVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.release(k_tools, "v1.0.0");
    provider.release(k_tools, "v2.0.0");
    provider.release(k_tools, "v1.1.0");
    provider.commit(k_tools, "tools-main", {});
    provider.commit(k_tools, "tools-main-old", {});
    provider.ref(k_tools, "main", "tools-main");
    provider.commit(k_bare, "bare-head", {});
    provider.commit(k_bare, "bare-old", {});
    provider.ref(k_bare, "HEAD", "bare-head");
    provider.lose("gone");
    stdfs::create_directories(tmp / "project/local");
  }

  DependencyRequest request(Src source, const std::string& url) const {
    DependencyRequest r;
    r.name = "tools";
    r.required_by = "kivo.toml";
    if (source == Src::path) {
      r.source = DependencySource{DependencySource::Path{"local"}};
      r.identity.location = types::SourceIdentity::Path{tmp / "project/local"};
    } else {
      r.source = DependencySource{DependencySource::Url{url, std::nullopt}};
      r.identity.location = types::SourceIdentity::Url{source::canonical::canonical_source_id(url)};
    }
    r.declared_identity = r.identity;
    return r;
  }

  test::TempDir tmp;
  fake::FakeSourceProvider provider{tmp / "trees", tmp / "project"};
};

std::string outcome(const Result<FetchedSource>& got) {
  if (!got) {
    return "error: " + got.error().message();
  }
  const source::ResolvedRef& ref = got->resolved;
  return fmt::format("{} {} {}", ref.version_tag.value_or("-"), ref.version ? semver::to_string(*ref.version) : "-",
                     ref.commit.value_or("-"));
}

TEST_F(SelectVersionTest, PolicySourceAndLockDecideWhatIsFetched) {
  const std::string stale = "ignoring stale lock entry for `tools`: lock identity ";
  const Row rows[] = {
      // Tagged sources under the normal policy.
      {"no lock: newest match", normal(), Src::semver, {"^1.0"}, std::nullopt, "v1.1.0 1.1.0 tools-v1.1.0",
       {"list {U}", "version {U} v1.1.0 hint=none"}},
      {"a fitting lock stays", normal(), Src::semver, {"^1.0"}, entry("v1.0.0", "tools-v1.0.0"),
       "v1.0.0 1.0.0 tools-v1.0.0", {"locked {U} tools-v1.0.0"}},
      {"a lock text without its v stays, as stored", normal(), Src::semver, {"^1.0"}, entry("1.0.0", "tools-v1.0.0"),
       "1.0.0 1.0.0 tools-v1.0.0", {"locked {U} tools-v1.0.0"}},
      {"latest beside the requirement takes the newest", normal(), Src::semver, {"^1.0", ""},
       entry("v1.0.0", "tools-v1.0.0"), "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"}},
      {"a lock outside the requirement", normal(), Src::semver, {"^2.0"}, entry("v1.0.0", "tools-v1.0.0"),
       "v2.0.0 2.0.0 tools-v2.0.0", {"list {U}", "version {U} v2.0.0 hint=none"}},
      {"a rejected lock is neither kept nor offered", normal(), Src::semver, {"^1.0"},
       entry("v1.0.0", "tools-v1.0.0"), "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"},
       {}, true},
      {"a lock without commit: its version from the tags, no hint", normal(), Src::semver, {"<2"},
       entry("v1.0.0", std::nullopt), "v1.0.0 1.0.0 tools-v1.0.0", {"list {U}", "version {U} v1.0.0 hint=none"}},
      {"an unreachable lock commit", normal(), Src::semver, {"^1.0"}, entry("v1.0.0", "gone"),
       "v1.0.0 1.0.0 tools-v1.0.0", {"locked {U} gone", "list {U}", "version {U} v1.0.0 hint=none"},
       {"locked commit gone for {U} is unreachable; re-resolving from current tags"}},
      {"an unparseable lock version counts as none", normal(), Src::semver, {"^1.0"}, entry("V1.0.0", "tools-v1.0.0"),
       "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"}},
      {"a lock of another source", normal(), Src::semver, {"^1.0"},
       entry("v1.0.0", "tools-v1.0.0", "https://example.com/org/other"), "v1.1.0 1.1.0 tools-v1.1.0",
       {"list {U}", "version {U} v1.1.0 hint=none"},
       {stale + "git:https://example.com/org/other does not match current identity git:example.com/org/tools"}},
      {"a lock entry with url and path", normal(), Src::semver, {"^1.0"},
       lock::LockedSource{k_tools, "/src/tools", std::nullopt, "v1.0.0", "tools-v1.0.0"}, "v1.1.0 1.1.0 tools-v1.1.0",
       {"list {U}", "version {U} v1.1.0 hint=none"},
       {stale + "invalid-lock-entry(url={U}, path=/src/tools, subpath=none) does not match current identity "
                "git:example.com/org/tools"}},
      {"a lock entry with neither", normal(), Src::semver, {"^1.0"},
       lock::LockedSource{std::nullopt, std::nullopt, *types::SourceSubpath::create("pkg"), "v1.0.0", "x"},
       "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"},
       {stale + "invalid-lock-entry(url=none, path=none, subpath=pkg) does not match current identity "
                "git:example.com/org/tools"}},
      {"a path lock for a git source", normal(), Src::semver, {"^1.0"},
       lock::LockedSource{std::nullopt, "/src/tools", *types::SourceSubpath::create("pkg"), "v1.0.0", "x"},
       "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"},
       {stale + "path:/src/tools@pkg does not match current identity git:example.com/org/tools"}},
      {"nothing satisfies", normal(), Src::semver, {"^3", ">=1.0.0, <1.1.0"}, std::nullopt,
       "error: resolution failed: version conflict for `tools`: no version satisfies all constraints:\n"
       "  `kivo.toml` requires ^3\n  `kivo.toml` requires >=1.0.0, <1.1.0\n"
       "available versions: [1.0.0, 1.1.0, 2.0.0]",
       {"list {U}"}},

      // Ref-pinned sources.
      {"ref without lock", normal(), Src::ref, {"main"}, std::nullopt, "main - tools-main",
       {"ref {U} main hint=none"}},
      {"ref with its locked commit", normal(), Src::ref, {"main"}, entry("main", "tools-main-old"),
       "main - tools-main-old", {"locked {U} tools-main-old"}},
      {"ref whose lock names another selector", normal(), Src::ref, {"main"}, entry("dev", "tools-main-old"),
       "main - tools-main", {"ref {U} main hint=none"},
       {"ignoring locked commit for ref-pinned source `tools` ({U}): lock selector `dev` does not match requested "
        "selector `main`"}},
      {"ref whose lock has no selector", normal(), Src::ref, {"main"}, entry(std::nullopt, "tools-main-old"),
       "main - tools-main", {"ref {U} main hint=none"},
       {"ignoring locked commit for ref-pinned source `tools` ({U}): lock selector `<missing>` does not match "
        "requested selector `main`"}},
      {"ref whose locked commit is gone", normal(), Src::ref, {"main"}, entry("main", "gone"), "main - tools-main",
       {"locked {U} gone", "ref {U} main hint=none"},
       {"locked commit gone for {U} is unreachable; re-resolving ref `main`"}},
      {"ref under upgrade ignores the lock", upgrade(), Src::ref, {"main"}, entry("main", "tools-main-old"),
       "main - tools-main", {"ref {U} main hint=none"}},
      {"the first ref selector wins over requirements", normal(), Src::ref, {"^1.0", "main", "dev"}, std::nullopt,
       "main - tools-main", {"ref {U} main hint=none"}},
      {"frozen ref without lock", frozen(), Src::ref, {"main"}, std::nullopt,
       "error: frozen violation: --frozen requires lock entry for ref-pinned source `tools` ({U})", {}},
      {"frozen ref without selector", frozen(), Src::ref, {"main"}, entry(std::nullopt, "tools-main-old"),
       "error: frozen violation: --frozen requires locked ref selector for ref-pinned source `tools` ({U})", {}},
      {"frozen ref with another selector", frozen(), Src::ref, {"main"}, entry("dev", "tools-main-old"),
       "error: frozen violation: --frozen lock selector `dev` for ref-pinned source `tools` ({U}) does not match "
       "requested selector `main`",
       {}},
      {"frozen ref without commit", frozen(), Src::ref, {"main"}, entry("main", std::nullopt),
       "error: frozen violation: --frozen requires locked commit for ref-pinned source `tools` ({U})", {}},
      {"frozen ref whose commit is gone", frozen(), Src::ref, {"main"}, entry("main", "gone"),
       "error: locked commit gone is no longer reachable in {U} \u2014 the tag may have been force-pushed",
       {"locked {U} gone"}},

      // Frozen never lists tags.
      {"frozen without lock, with a requirement", frozen(), Src::semver, {"^1.0"}, std::nullopt,
       "error: frozen violation: --frozen requires lock entry for source `tools` ({U})", {}},
      {"frozen without lock or requirement", frozen(), Src::semver, {""}, std::nullopt,
       "error: frozen violation: --frozen requires locked commit for unpinned source `tools` ({U})", {}},
      {"frozen lock without version, with a requirement", frozen(), Src::semver, {"^1.0"},
       entry(std::nullopt, "tools-v1.0.0"),
       "error: frozen violation: --frozen requires parseable locked semver version for source `tools` ({U}); found "
       "None",
       {}},
      {"frozen lock without version or requirement", frozen(), Src::semver, {""}, entry(std::nullopt, "tools-v1.0.0"),
       "- - tools-v1.0.0", {"locked {U} tools-v1.0.0"}},
      {"frozen lock without version or commit", frozen(), Src::semver, {""}, entry(std::nullopt, std::nullopt),
       "error: frozen violation: --frozen requires locked commit for unpinned source `tools` ({U})", {}},
      {"frozen unparseable lock version", frozen(), Src::semver, {"^1.0"}, entry("V1.0.0", "tools-v1.0.0"),
       "error: frozen violation: --frozen requires parseable locked semver version for source `tools` ({U}); found "
       "Some(\"V1.0.0\")",
       {}},
      {"frozen lock a ref left behind", frozen(), Src::semver, {"^1.0"}, entry("main", "tools-main"),
       "error: frozen violation: --frozen requires parseable locked semver version for source `tools` ({U}); found "
       "Some(\"main\")",
       {}},
      {"frozen version without commit", frozen(), Src::semver, {"^1.0"}, entry("v1.0.0", std::nullopt),
       "error: frozen violation: --frozen requires locked commit for semver source `tools` ({U})", {}},
      {"frozen version outside the requirement", frozen(), Src::semver, {"^2.0"}, entry("v1.0.0", "tools-v1.0.0"),
       "error: frozen violation: --frozen lock version 1.0.0 for `tools` is incompatible with current constraints", {}},
      {"frozen rejected version", frozen(), Src::semver, {"^1.0"}, entry("v1.0.0", "tools-v1.0.0"),
       "error: frozen violation: --frozen locked version 1.0.0 for `tools` is incompatible with its engine "
       "requirements",
       {}, {}, true},
      {"frozen follows the lock, also past latest", frozen(), Src::semver, {"^1.0", ""},
       entry("v1.0.0", "tools-v1.0.0"), "v1.0.0 1.0.0 tools-v1.0.0", {"locked {U} tools-v1.0.0"}},
      {"frozen lock commit gone", frozen(), Src::semver, {"^1.0"}, entry("v1.0.0", "gone"),
       "error: locked commit gone is no longer reachable in {U} \u2014 the tag may have been force-pushed",
       {"locked {U} gone"}},
      {"frozen lock of another source", frozen(), Src::semver, {"^1.0"},
       entry("v1.0.0", "x", "https://example.com/org/other"),
       "error: frozen violation: --frozen lock entry for source `tools` does not match current source identity "
       "(lock: git:https://example.com/org/other, current: git:example.com/org/tools)",
       {}},

      // Upgrades.
      {"upgrade of everything ignores the lock", upgrade(), Src::semver, {"^1.0"}, entry("v1.0.0", "tools-v1.0.0"),
       "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"}},
      {"upgrade naming this package", upgrade({"tools"}), Src::semver, {"^1.0"}, entry("v1.0.0", "tools-v1.0.0"),
       "v1.1.0 1.1.0 tools-v1.1.0", {"list {U}", "version {U} v1.1.0 hint=none"}},
      {"upgrade of other packages keeps this lock", upgrade({"other"}), Src::semver, {"^1.0"},
       entry("v1.0.0", "tools-v1.0.0"), "v1.0.0 1.0.0 tools-v1.0.0", {"locked {U} tools-v1.0.0"}},
      {"upgrade ignores even a lock of another source", upgrade(), Src::semver, {"^1.0"},
       entry("v1.0.0", "x", "https://example.com/org/other"), "v1.1.0 1.1.0 tools-v1.1.0",
       {"list {U}", "version {U} v1.1.0 hint=none"}},

      // Untagged sources.
      {"untagged without lock: the default branch", normal(), Src::untagged, {""}, std::nullopt, "- - bare-head",
       {"list {U}", "ref {U} HEAD hint=none"}},
      {"untagged with a lock commit", normal(), Src::untagged, {""}, entry(std::nullopt, "bare-old", k_bare),
       "- - bare-old", {"list {U}", "locked {U} bare-old"}},
      {"untagged lock commit gone", normal(), Src::untagged, {""}, entry(std::nullopt, "gone", k_bare),
       "- - bare-head", {"list {U}", "locked {U} gone", "ref {U} HEAD hint=none"},
       {"locked commit gone for {U} is unreachable; re-resolving from HEAD"}},
      {"untagged under upgrade", upgrade(), Src::untagged, {""}, entry(std::nullopt, "bare-old", k_bare),
       "- - bare-head", {"list {U}", "ref {U} HEAD hint=none"}},
      {"untagged under frozen", frozen(), Src::untagged, {""}, entry(std::nullopt, "bare-old", k_bare),
       "- - bare-old", {"locked {U} bare-old"}},

      // Path sources take none of the rules.
      {"path under frozen with a foreign lock", frozen(), Src::path, {"^9"},
       entry("v1.0.0", "x", "https://example.com/org/other"), "- - -", {"path local"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string url = row.source == Src::untagged ? k_bare : k_tools;
    DependencyRequest r = request(row.source, url);
    ConstraintTable constraints;
    for (const char* text : row.constraints) {
      constraints["tools"].push_back(ConstraintRecord{
          constraint::parse_version_constraint(std::string_view(text)), "kivo.toml"});
    }
    LockedSources lock;
    if (row.lock) {
      lock.insert_or_assign("tools", *row.lock);
    }
    RejectedCandidates rejected;
    if (row.reject_1_0_0) {
      rejected[{"tools", *semver::parse_version("1.0.0")}] = {};
    }
    ResolveOptions options;
    options.mode = row.mode;
    ResolutionReport report;
    provider.log().clear();
    Result<FetchedSource> got = select_version(r, provider, row.lock ? &lock : nullptr, options, constraints,
                                               rejected, report);
    EXPECT_EQ(outcome(got), fill(row.expect, url));
    std::vector<std::string> log;
    for (const std::string& line : row.log) {
      log.push_back(fill(line, url));
    }
    EXPECT_EQ(provider.log(), log);
    std::vector<std::string> warnings;
    for (const Diagnostic& d : report.diagnostics) {
      EXPECT_EQ(d.level, DiagnosticLevel::Warning);
      warnings.push_back(d.message);
    }
    std::vector<std::string> expected_warnings;
    for (const std::string& w : row.warnings) {
      expected_warnings.push_back(fill(w, url));
    }
    EXPECT_EQ(warnings, expected_warnings);
  }
}

TEST_F(SelectVersionTest, WarningsCarryTheirCodes) {
  ConstraintTable constraints{{"tools", {ConstraintRecord{constraint::parse_version_constraint("^1.0"), "kivo.toml"}}}};
  LockedSources lock{{"tools", entry("v1.0.0", "gone")}};
  ResolveOptions options;
  ResolutionReport report;
  ASSERT_TRUE(select_version(request(Src::semver, k_tools), provider, &lock, options, constraints, {}, report));
  lock.insert_or_assign("tools", entry("v1.0.0", "x", "https://example.com/org/other"));
  ASSERT_TRUE(select_version(request(Src::semver, k_tools), provider, &lock, options, constraints, {}, report));
  constraints["tools"].front().constraint = constraint::parse_version_constraint("main");
  lock.insert_or_assign("tools", entry("dev", "tools-main-old"));
  ASSERT_TRUE(select_version(request(Src::ref, k_tools), provider, &lock, options, constraints, {}, report));
  std::vector<std::string> codes;
  for (const Diagnostic& d : report.diagnostics) {
    codes.push_back(d.code);
    EXPECT_FALSE(d.context);
    EXPECT_FALSE(d.category);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"locked-commit-unreachable", "stale-lock-source-identity",
                                             "locked-ref-selector-mismatch"}));
}

TEST_F(SelectVersionTest, UrlPasswordsAreMaskedInMessages) {
  const std::string secret = "https://user:hunter2@example.com/org/tools";
  ConstraintTable constraints{{"tools", {ConstraintRecord{constraint::parse_version_constraint("main"), "kivo.toml"}}}};
  ResolveOptions options;
  options.mode = frozen();
  ResolutionReport report;
  Result<FetchedSource> got =
      select_version(request(Src::ref, secret), provider, nullptr, options, constraints, {}, report);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "frozen violation: --frozen requires lock entry for ref-pinned source `tools` "
                                   "(https://user:***@example.com/org/tools)");

  LockedSources lock{{"tools", entry("v1.0.0", "x", secret)}};
  constraints["tools"].front().constraint = constraint::parse_version_constraint("^1.0");
  options.mode = normal();
  ASSERT_TRUE(select_version(request(Src::semver, k_tools), provider, &lock, options, constraints, {}, report));
  ASSERT_EQ(report.diagnostics.size(), 1U);
  EXPECT_EQ(report.diagnostics[0].message.find("hunter2"), std::string::npos) << report.diagnostics[0].message;
}

TEST(LockPolicyTest, FollowsTheModeAndTheUpgradeNames) {
  ResolveOptions options;
  EXPECT_EQ(lock_policy(options, "tools"), LockPolicy::normal);
  options.mode = upgrade({"a", "b"});
  EXPECT_EQ(lock_policy(options, "tools"), LockPolicy::normal);
  EXPECT_EQ(lock_policy(options, "a"), LockPolicy::upgrade);
  options.mode = upgrade();
  EXPECT_EQ(lock_policy(options, "tools"), LockPolicy::upgrade);
  options.mode = frozen();
  EXPECT_EQ(lock_policy(options, "a"), LockPolicy::frozen);
}

}  // namespace
}  // namespace kivo::resolve
