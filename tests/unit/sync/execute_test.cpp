/*
 * Runs `execute` on a throwaway project with hand-written config files and a lock, while a
 * ready-made dependency graph stands in for real resolution. Requests pass through `run` into
 * `execute`, and the tests judge both the returned report and what changed on disk. With blocked
 * packages in the graph, Remedy and Repair requests halt: they save at most the config change and
 * name the blockers. A request in the default mode, or a graph without blockers, goes on as a
 * normal sync. Table tests on the shared fixture call `SetUp` themselves before each row.
 */
#include "sync/execute.hpp"

#include <gtest/gtest.h>

#include "cli/output/sync_report.hpp"
#include "config/manifest_files.hpp"
#include "support/json_text.hpp"
#include "support/scoped_env.hpp"
#include "unit/sync/sync_fixture.hpp"

namespace kivo::sync {
namespace {

using testing::url_dep;

using testing::graph_of;
using testing::PackageSpec;
using testing::steps_with;
using Texts = std::vector<std::string>;

// The first line doubles as a marker: saving the manifest drops hand-written comments, so
// `manifest_written` takes its absence as proof of a save. The `.claude` target is the folder that
// a halted sync must not create.
constexpr std::string_view k_manifest =
    "# written by hand\n"
    "[dependencies]\n"
    "legacy = { url = \"https://example.com/legacy.git\", version = \"^1.2\" }\n"
    "other = { url = \"https://example.com/other.git\" }\n"
    "\n[settings]\ntargets = [\".claude\"]\n";
constexpr std::string_view k_local = "# local, by hand\n";
constexpr std::string_view k_lock = "# lock as it was\nversion = 3\n";

// `name` is copied into the first field rather than moved, because the braces are evaluated left
// to right and the URL built after it still reads the same string.
ConfigMutation upsert(std::string name) {
  return ConfigMutation{ConfigMutation::UpsertDependency{name, url_dep("https://example.com/" + name + ".git")}};
}

// `legacy` blocks and is required by `other` and `third`; `fresh` does not block.
resolve::ResolvedGraph blocked_graph() {
  // The second argument names the blocked packages with their hooks. They stand here as
  // `pre-tool`, `notify`, while the blocker is expected to list `notify` first, so the report must
  // not simply keep this order.
  return graph_of({{"legacy", "1.2.0", "v1.2.0", "abc123", {}},
                   {"other", "2.0.0", "v2.0.0", "def456", {"legacy"}},
                   {"fresh", "1.0.0", "v1.0.0", "0f0f0f", {}},
                   {"third", std::nullopt, std::nullopt, "789abc", {"fresh", "legacy"}}},
                  {{"legacy", {"pre-tool", "notify"}}});
}

class ExecuteTest : public testing::ProjectFixture {
 protected:
  // Table loops call this again for each row, so a config file saved by one row does not reach the
  // next. It puts back only these three files and does not touch what a run left under `.kivo`.
  void SetUp() override {
    write("kivo.toml", k_manifest);
    write("kivo.local.toml", k_local);
    write("kivo.lock", k_lock);
  }

  Result<SyncReport> run(const SyncRequest& request, resolve::ResolvedGraph graph = blocked_graph(),
                         std::vector<UpsertOutcome> bump_upserts = {}) {
    return execute(context(), request, steps_with(std::move(graph), std::move(bump_upserts)));
  }

  bool manifest_written() const { return !read("kivo.toml").starts_with("# written by hand"); }
  bool local_written() const { return !read("kivo.local.toml").starts_with("# local, by hand"); }

  // Nothing but what preparation creates under `.kivo`, no target, the lock untouched.
  void expect_nothing_materialised(const std::string& label) const {
    // The listing is compared whole, so one extra staged file fails the test. `sync.lock` stays on
    // disk after a run; what must be given up is the hold on it, checked last.
    EXPECT_EQ(test::tree_of(root() / ".kivo"), (Texts{"cache/", "sync.lock"})) << label;
    EXPECT_FALSE(exists(".claude")) << label;
    EXPECT_EQ(read("kivo.lock"), k_lock) << label;
    EXPECT_TRUE(sync_lock_free()) << label;
  }
};

SyncRequest remedy(std::optional<ConfigMutation> mutation, bool diff = false) {
  SyncRequest request;
  request.mutation = std::move(mutation);
  request.mode = SyncMode::Remedy;
  request.options.diff = diff;
  return request;
}

SyncRequest upgrade(bool bump) {
  SyncRequest request;
  request.upgrade = UpgradeSelection{bump, {}};
  request.mode = SyncMode::Remedy;
  return request;
}

TEST(ExecuteRefusalTest, ContradictoryRequestsAreRefusedBeforeAnythingExists) {
  const std::string upgrade_text =
      "invalid request: cannot use --frozen with upgrade (frozen locks versions; upgrade maximizes them)";
  const std::string mutation_text =
      "invalid request: cannot modify config in --frozen mode (config change would require lock update)";
  struct Case {
    const char* label;
    bool upgrade;
    std::optional<ConfigMutation> mutation;
    // Refers to one of the two strings above, which outlive the table. A string literal in a row
    // would bind this to a temporary and leave it dangling once the table is built.
    const std::string& expected;
  };
  // Seven rows in three modes make 21 requests, and the mode must not matter. The second row fixes
  // the precedence: with both an upgrade and a mutation, the upgrade text wins.
  const std::vector<Case> cases = {
      {"upgrade", true, std::nullopt, upgrade_text},
      {"upgrade and mutation", true, upsert("a"), upgrade_text},
      {"upsert", false, upsert("a"), mutation_text},
      {"upserts", false, ConfigMutation{ConfigMutation::UpsertDependencies{{{"a", url_dep("https://e.com/a.git")}}}},
       mutation_text},
      {"remove", false, ConfigMutation{ConfigMutation::RemoveDependency{"a"}}, mutation_text},
      {"override", false, ConfigMutation{ConfigMutation::SetOverride{"a", "../a"}}, mutation_text},
      {"rename", false, ConfigMutation{ConfigMutation::RenameItem{"a", "x", "y"}}, mutation_text},
  };
  for (const Case& c : cases) {
    for (SyncMode mode : {SyncMode::Normal, SyncMode::Remedy, SyncMode::Repair}) {
      test::TempDir project;  // no manifest: reading one would fail otherwise
      SyncRequest request;
      request.options.frozen = true;
      request.mode = mode;
      request.mutation = c.mutation;
      if (c.upgrade) {
        request.upgrade = UpgradeSelection{};
      }
      auto report = execute(config::ProjectContext{project.path(), false}, request, steps_with({}));
      ASSERT_FALSE(report) << c.label;
      EXPECT_TRUE(report.error().is<AppError::InvalidRequest>()) << c.label;
      EXPECT_EQ(report.error().message(), c.expected) << c.label;
      EXPECT_EQ(error::exit_code_class(report.error()), 2);
      // An empty tree shows that the refusal came before even `.kivo` and its lock file were
      // created.
      EXPECT_TRUE(test::tree_of(project.path()).empty()) << c.label;
    }
  }
}

// Counterpart to the refusals: an upsert, alone or with an upgrade, succeeds once `frozen` is off.
// The empty graph leaves nothing that could block, and the lock file shows that preparation was
// reached.
TEST_F(ExecuteTest, WithoutFrozenTheSameRequestsGetPastTheRefusals) {
  for (bool with_upgrade : {false, true}) {
    SyncRequest request;
    request.mutation = upsert("added");
    if (with_upgrade) {
      request.upgrade = UpgradeSelection{};
    }
    auto report = run(request, graph_of({}, {}));
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(exists(".kivo/sync.lock"));
  }
}

// An override is saved to the local file; removals, upserts, renames and bumps go to the manifest;
// a dry run saves neither and says `would persist` instead.
TEST_F(ExecuteTest, TheHaltRoadPersistsTheChangeAndSaysWhat) {
  struct Case {
    const char* label;
    SyncRequest request;
    std::vector<UpsertOutcome> bump_upserts;
    Texts persisted;
    bool manifest;
    bool local;
  };
  // The second and third fields are the old and the new constraint. `bumped` goes from `^1.2` to
  // `v2.0.0` and gets a line, `to_latest` has no new constraint and is reported as `latest`, and
  // `same` keeps `^1.2` and gets no line.
  UpsertOutcome bumped{"legacy", "^1.2", "v2.0.0", {}, config::FilterConfig{}, true};
  UpsertOutcome to_latest{"other", "^1", std::nullopt, {}, config::FilterConfig{}, true};
  UpsertOutcome same{"legacy", "^1.2", "^1.2", {}, config::FilterConfig{}, true};
  SyncRequest repair;
  repair.mode = SyncMode::Repair;
  repair.options.force = true;
  // In the bump row three outcomes go in and two lines come out, because `same` changed nothing.
  // With `same` alone the result is `nothing persisted` and the manifest stays unsaved, just as
  // for a plain upgrade or a repair.
  const std::vector<Case> cases = {
      {"override",
       remedy(ConfigMutation{ConfigMutation::SetOverride{"legacy", "../legacy"}}),
       {},
       {"persisted override for `legacy` to `../legacy` in kivo.local.toml"},
       false,
       true},
      {"override, dry run",
       remedy(ConfigMutation{ConfigMutation::SetOverride{"legacy", "../legacy"}}, true),
       {},
       {"would persist override for `legacy` to `../legacy` in kivo.local.toml"},
       false,
       false},
      {"remove",
       remedy(ConfigMutation{ConfigMutation::RemoveDependency{"other"}}),
       {},
       {"persisted removal of direct dependency `other` in kivo.toml"},
       true,
       false},
      {"remove, dry run",
       remedy(ConfigMutation{ConfigMutation::RemoveDependency{"other"}}, true),
       {},
       {"would persist removal of direct dependency `other` in kivo.toml"},
       false,
       false},
      {"upsert", remedy(upsert("added")), {}, {"persisted config mutation"}, true, false},
      {"rename",
       remedy(ConfigMutation{ConfigMutation::RenameItem{"legacy", "a", "b"}}),
       {},
       {"persisted config mutation"},
       true,
       false},
      {"rename, dry run",
       remedy(ConfigMutation{ConfigMutation::RenameItem{"legacy", "a", "b"}}, true),
       {},
       {"would persist config mutation"},
       false,
       false},
      {"upgrade", upgrade(false), {}, {"nothing persisted"}, false, false},
      {"upgrade --bump",
       upgrade(true),
       {bumped, same, to_latest},
       {"persisted bumped constraint for `legacy` to `v2.0.0` in kivo.toml",
        "persisted bumped constraint for `other` to `latest` in kivo.toml"},
       true,
       false},
      {"upgrade --bump, nothing changed", upgrade(true), {same}, {"nothing persisted"}, false, false},
      {"repair", repair, {}, {"nothing persisted"}, false, false},
  };
  for (const Case& c : cases) {
    SetUp();
    auto report = run(c.request, blocked_graph(), c.bump_upserts);
    ASSERT_TRUE(report) << c.label << ": " << report.error().message();
    // A halt is a successful `Result` whose report has `recovery_halt` set, not an error, so the
    // check above proves only that the call worked and this one proves which road it took.
    ASSERT_TRUE(report->recovery_halt) << c.label;
    EXPECT_EQ(report->recovery_halt->persisted, c.persisted) << c.label;
    EXPECT_EQ(report->recovery_halt->next_step, "then run `kivo sync`") << c.label;
    EXPECT_EQ(manifest_written(), c.manifest) << c.label;
    EXPECT_EQ(local_written(), c.local) << c.label;
    EXPECT_TRUE(report->applied.empty()) << c.label;
    EXPECT_TRUE(report->targets.empty()) << c.label;
    EXPECT_TRUE(report->native_emitted.empty()) << c.label;
    EXPECT_TRUE(report->native_removed.empty()) << c.label;
    EXPECT_EQ(report->dry_run, c.request.options.diff) << c.label;
    EXPECT_EQ(report->upgrades_available, 0u) << c.label;
    expect_nothing_materialised(c.label);
    // Although the call succeeded, the JSON form must give `ok` as false, or a reader of the JSON
    // would take a halt for a finished sync.
    EXPECT_EQ(test::json_member(cli::output::sync_report_json(*report), "ok"), jsonio::Value::boolean(false)) << c.label;
  }
}

TEST_F(ExecuteTest, APersistedChangeReadsBack) {
  auto report = run(remedy(ConfigMutation{ConfigMutation::RemoveDependency{"other"}}));
  ASSERT_TRUE(report) << report.error().message();
  auto config = config::load_config(root());
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->dependencies.contains("legacy"));
  EXPECT_FALSE(config->dependencies.contains("other"));

  // There is no `SetUp` in between, so this upsert starts from the manifest that the removal has
  // just saved.
  auto added = run(remedy(upsert("added")));
  ASSERT_TRUE(added) << added.error().message();
  ASSERT_EQ(added->upserts.size(), 1u);
  EXPECT_EQ(added->upserts[0].name, "added");
  config = config::load_config(root());
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->dependencies.contains("added"));
}

TEST_F(ExecuteTest, BlockersCarryGuidanceChosenByTheRequest) {
  struct Case {
    const char* label;
    SyncRequest request;
    std::string guidance;
    std::string command;
  };
  SyncRequest repair;
  repair.mode = SyncMode::Repair;
  repair.options.force = true;
  // Used when neither the mode, an upgrade nor a removal of the blocker itself selects a special
  // text. Overriding `legacy` gets it too, because the graph handed in still lists `legacy` as
  // blocked.
  const std::string generic = "`legacy@1.2.0` still uses the removed hook schema; upgrade, override, or remove it";
  // In the first row `legacy` is dropped as a direct dependency, but `other` and `third` still
  // list it, so both are named and only an override is offered. The upgrade rows differ by `bump`:
  // without it the advice is to try `--bump`; with it that way is used up, and override or removal
  // remain.
  const std::vector<Case> cases = {
      {"removal of the blocker while others require it",
       remedy(ConfigMutation{ConfigMutation::RemoveDependency{"legacy"}}),
       "removed direct dependency `legacy`, but `legacy` is still required by other, third and remains legacy; "
       "override it",
       "kivo override legacy --path <path>"},
      {"upgrade --bump", upgrade(true),
       "newest available `legacy@1.2.0` still uses the removed hook schema; override or remove it",
       "kivo override legacy --path <path> or kivo remove legacy"},
      {"upgrade", upgrade(false),
       "newest compatible `legacy@1.2.0` still uses the removed hook schema; try --bump to escape the version "
       "constraint, or override/remove",
       "kivo upgrade legacy --bump"},
      {"repair", repair,
       "cannot repair while `legacy@1.2.0` uses the removed hook schema; upgrade, override, or remove it",
       "kivo upgrade legacy"},
      {"removal of another dependency", remedy(ConfigMutation{ConfigMutation::RemoveDependency{"other"}}), generic,
       "kivo upgrade legacy"},
      {"override", remedy(ConfigMutation{ConfigMutation::SetOverride{"legacy", "../l"}}), generic,
       "kivo upgrade legacy"},
  };
  for (const Case& c : cases) {
    SetUp();
    auto report = run(c.request);
    ASSERT_TRUE(report) << c.label << ": " << report.error().message();
    ASSERT_TRUE(report->recovery_halt) << c.label;
    // The packages that merely depend on `legacy` get no blocker of their own.
    ASSERT_EQ(report->recovery_halt->blockers.size(), 1u) << c.label;
    const SyncBlocker& blocker = report->recovery_halt->blockers[0];
    EXPECT_EQ(blocker.package, "legacy");
    EXPECT_EQ(blocker.version, "1.2.0");
    EXPECT_EQ(blocker.hook_names, (Texts{"notify", "pre-tool"}));
    EXPECT_EQ(blocker.guidance, c.guidance) << c.label;
    EXPECT_EQ(blocker.suggested_command, c.command) << c.label;
  }
}

TEST_F(ExecuteTest, ARemovedBlockerThatNobodyRequiresGetsTheGenericRow) {
  write("kivo.toml", "[dependencies]\nlone = { url = \"https://example.com/lone.git\" }\n");
  auto report = run(remedy(ConfigMutation{ConfigMutation::RemoveDependency{"lone"}}),
                    graph_of({{"lone", std::nullopt, "v3", std::nullopt, {}}}, {{"lone", {"h"}}}));
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_TRUE(report->recovery_halt);
  ASSERT_EQ(report->recovery_halt->blockers.size(), 1u);
  // Nobody in the graph lists `lone`, so there are no dependants to name and the removal text does
  // not apply. The label shows the tag `v3`, as the package has no version.
  EXPECT_EQ(report->recovery_halt->blockers[0].guidance,
            "`lone@v3` still uses the removed hook schema; upgrade, override, or remove it");
}

TEST_F(ExecuteTest, BlockersComeInNameOrderWithTheVersionFallbacks) {
  // Each package lacks one more field than the one before it, so the label falls from version to
  // tag to commit and at last to the word `path`. `zeta` comes first here and last in the result,
  // which is ordered by name.
  resolve::ResolvedGraph graph = graph_of({{"zeta", "0.3.0-beta.1", "v0.3.0-beta.1", "aaa", {}},
                                           {"tagged", std::nullopt, "release-7", "bbb", {}},
                                           {"pinned", std::nullopt, std::nullopt, "c0ffee", {}},
                                           {"local", std::nullopt, std::nullopt, std::nullopt, {}}},
                                          {{"zeta", {"z"}}, {"tagged", {"t"}}, {"pinned", {"p"}}, {"local", {"l"}}});
  auto report = run(upgrade(false), std::move(graph));
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_TRUE(report->recovery_halt);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const SyncBlocker& blocker : report->recovery_halt->blockers) {
    seen.emplace_back(blocker.package, blocker.version);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"local", "path"}, {"pinned", "c0ffee"}, {"tagged", "release-7"}, {"zeta", "0.3.0-beta.1"}}));
  EXPECT_EQ(report->recovery_halt->blockers[0].guidance,
            "newest compatible `local@path` still uses the removed hook schema; try --bump to escape the version "
            "constraint, or override/remove");
}

TEST_F(ExecuteTest, UnderTheLauncherEverySuggestedCommandIsPrefixed) {
  // Declared outside the loop, so the variable is set for every row and put back when the test
  // ends, even if an assertion returns early.
  test::ScopedEnv managed("HALVORAN_MANAGED", "1");
  struct Case {
    SyncRequest request;
    std::string command;
  };
  // The first row holds two commands joined by `or`, and both need the prefix; adding it once at
  // the front of the text would not do.
  const std::vector<Case> cases = {
      {upgrade(true), "halvoran kivo override legacy --path <path> or halvoran kivo remove legacy"},
      {upgrade(false), "halvoran kivo upgrade legacy --bump"},
      {remedy(ConfigMutation{ConfigMutation::RemoveDependency{"legacy"}}),
       "halvoran kivo override legacy --path <path>"},
      {remedy(ConfigMutation{ConfigMutation::RemoveDependency{"other"}}), "halvoran kivo upgrade legacy"},
  };
  for (const Case& c : cases) {
    SetUp();
    auto report = run(c.request);
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_TRUE(report->recovery_halt);
    EXPECT_EQ(report->recovery_halt->blockers.at(0).suggested_command, c.command);
    EXPECT_EQ(report->recovery_halt->next_step, "then run `halvoran kivo sync`");
  }
}

// Meets the same blocked graph as the halting tests but leaves `mode` at its default, so blocked
// packages alone do not cause a halt.
TEST_F(ExecuteTest, ANormalSyncNeverHalts) {
  for (std::optional<ConfigMutation> mutation : {std::optional<ConfigMutation>(), std::optional(upsert("added"))}) {
    SyncRequest request;
    request.mutation = mutation;
    auto report = run(request);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->recovery_halt);
    EXPECT_EQ(test::json_member(cli::output::sync_report_json(*report), "ok"), jsonio::Value::boolean(true));
    EXPECT_TRUE(sync_lock_free());
  }
}

// The other half of the condition: Remedy mode alone does not halt when the graph has no blocked
// package.
TEST_F(ExecuteTest, ARemedyWithoutBlockedPackagesTakesTheNormalRoad) {
  auto report = run(remedy(ConfigMutation{ConfigMutation::SetOverride{"legacy", "../legacy"}}),
                    graph_of({{"legacy", "1.2.0", std::nullopt, std::nullopt, {}}}, {}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(report->recovery_halt);
}

TEST_F(ExecuteTest, TheReportCarriesWhatPreparationCollected) {
  SyncRequest request = remedy(upsert("added"));
  request.options.ignore_requires_kivo = true;
  request.verbosity = 2;
  SyncSteps steps = steps_with(blocked_graph());
  // The original step is copied out before it is replaced. The lambda calls that copy; calling
  // `steps.resolve_and_stage` from inside would reach the lambda itself and recurse without end.
  auto resolve_with_findings = steps.resolve_and_stage;
  steps.resolve_and_stage = [&](const config::ProjectContext& context, PreparedSync& prepared, const SyncRequest& req,
                                DiagnosticCollector& collector) -> Result<void> {
    collector.engine_fallbacks.push_back(resolve::EngineFallbackReport{"legacy", {}, "1.1.0", {"kivo"}});
    collector.lowering.halvoran_only.push_back(compiler::HalvoranOnlyRow{"agent", "a", "claude", "effort"});
    prepared.upgrades_available = 4;
    return resolve_with_findings(context, prepared, req, collector);
  };
  auto report = execute(context(), request, steps);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_TRUE(report->recovery_halt);
  ASSERT_EQ(report->engine_fallbacks.size(), 1u);
  EXPECT_EQ(report->engine_fallbacks[0].source, "legacy");
  EXPECT_EQ(report->upgrades_available, 4u);
  // The halt road's save drops the hand-written comment, and says so.
  ASSERT_EQ(report->diagnostics.size(), 3u);
  // The lowering row comes last although the test adds it during resolution, before the manifest
  // is saved. The order is therefore preparation, save, then lowering, not the order in which the
  // findings arose.
  EXPECT_EQ(report->diagnostics[0].code, "requires-kivo-disabled");
  EXPECT_EQ(report->diagnostics[1].code, "manifest-rewrite");
  EXPECT_EQ(report->diagnostics[2].code, "agent-field-halvoran-only");
}

TEST_F(ExecuteTest, TheSyncLockIsReleasedOnEveryWayOut) {
  // An error in preparation, an error of the resolution step, a halt and a report.
  write("kivo.lock", "not a lock = [\n");
  // A lock that does not parse makes preparation fail. The valid text is written back below, or
  // the later runs in this test would fail the same way.
  ASSERT_FALSE(run(SyncRequest{}));
  EXPECT_TRUE(sync_lock_free());
  write("kivo.lock", k_lock);

  SyncSteps failing = steps_with({});
  failing.resolve_and_stage = [](const config::ProjectContext&, PreparedSync&, const SyncRequest&,
                                 DiagnosticCollector&) -> Result<void> {
    return AppError::Source{"legacy", "unreachable"};
  };
  auto failed = execute(context(), remedy(upsert("added")), failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "source error: legacy: unreachable");
  // The requested upsert must not reach the manifest when resolution fails, so an unreachable
  // source leaves the config as it was.
  EXPECT_FALSE(manifest_written());
  EXPECT_TRUE(sync_lock_free());

  // This upgrade meets the blocked graph and halts, while the plain request after it goes through
  // to a full report, which covers the last two ways out.
  ASSERT_TRUE(run(upgrade(false)));
  EXPECT_TRUE(sync_lock_free());
  ASSERT_TRUE(run(SyncRequest{}));
  EXPECT_TRUE(sync_lock_free());
}

}  // namespace
}  // namespace kivo::sync
