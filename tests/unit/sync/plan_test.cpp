/*
 * Runs sync::plan on real files under a temporary directory and checks which destinations end up
 * in the plan, in what order, and which diagnostics come with them. The fixture sets up a
 * dependency graph, an effective configuration, a manifest and a lock by hand; run() wraps them in
 * a PreparedSync with a fresh sync lock, and planned() unwraps the result. The project's own items
 * are passed in as a list, except hooks, which the plan finds in the project itself. Discovery,
 * plan_target and sync::plan append to one diagnostics list, so a test that plans repeatedly
 * clears it where earlier messages would count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "fs/dir_copy.hpp"
#include "fs/file_lock.hpp"
#include "hash/checksum.hpp"
#include "lock/lock_file.hpp"
#include "plan_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "sync/local_items.hpp"
#include "sync/plan.hpp"

namespace kivo::sync::testing {
namespace {

namespace stdfs = std::filesystem;
using types::ItemKind;

// Declares one target more than SyncPlanTest configures: `.cursor` is absent from its settings, so
// a hook with this text must yield a claude and a codex destination and nothing for cursor.
const std::string k_hook_toml = "[targets.\".claude\"]\n[targets.\".codex\"]\n[targets.\".cursor\"]\n";

class SyncPlanTest : public PlanFixture {
 protected:
  SyncPlanTest() { effective.settings.targets = std::vector<std::string>{".claude", ".codex"}; }

  stdfs::path project() const { return tmp() / "project"; }
  stdfs::path canonical() const { return project() / ".kivo"; }
  void in_project(const std::string& rel, std::string_view text) const { test::write_file(project() / rel, text); }

  // The project's own items as discovery finds them.
  std::vector<LocalItem> local_items() {
    // Discovery warnings land in the same list as the plan's, so a test that expects no
    // diagnostics covers both steps. A failed discovery is recorded as a test failure and yields
    // an empty list, which lets the test go on.
    auto items = collect_local_items(project(), std::nullopt, diagnostics, {});
    EXPECT_TRUE(items) << items.error().message();
    return items ? *items : std::vector<LocalItem>{};
  }

  Result<SyncPlan> run(std::vector<LocalItem> items, bool force = false, bool diff = false) {
    // A lock of its own per run: a test may keep an earlier plan alive.
    auto sync_lock = fs::lock_exclusive(tmp() / "locks" / (std::to_string(m_runs++) + ".lock"));
    EXPECT_TRUE(sync_lock);
    // The values are positional and must follow the order PreparedSync expects. The lock files are
    // numbered 0.lock, 1.lock and so on in a folder beside the project, so tests that delete the
    // project or its `.kivo` leave a held lock alone.
    PreparedSync prepared{manifest, {}, effective, lock, {}, std::move(sync_lock).value(), {}, graph, 0, {}, {}, {}};
    SyncRequest request;
    request.options.force = force;
    request.options.diff = diff;
    return sync::plan(config::ProjectContext{project(), false}, std::move(prepared), std::move(items), request,
                      diagnostics);
  }
  // For tests that expect success. ASSERT macros cannot be used in a function that returns a
  // value, so a failed plan throws instead; GoogleTest reports the exception as a failure of the
  // test, and the error is never dereferenced as a plan.
  SyncPlan planned(std::vector<LocalItem> items, bool force = false, bool diff = false) {
    auto result = run(std::move(items), force, diff);
    EXPECT_TRUE(result) << result.error().message();
    if (!result) {
      throw std::runtime_error("plan failed");
    }
    return std::move(result).value();
  }

  // Keeps the iteration order of the plan, because the tests compare order as well as content.
  static std::vector<std::string> dests_of(const PlannedItems& items) {
    std::vector<std::string> out;
    for (const auto& [dest, item] : items) {
      out.push_back(dest);
    }
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Diagnostic& diagnostic : diagnostics) {
      out.push_back(diagnostic.message);
    }
    return out;
  }

  // Makes the lock look as if an earlier sync had written `dest` under `.kivo` for the package
  // acme. Whether that counts as a claim on the path depends on `state`: an installed output
  // claims it, a pending deletion does not. `dest` must be a valid DestPath, since the result is
  // unwrapped unchecked.
  void record(const std::string& dest, types::OutputState state, ItemKind kind = ItemKind::Agent) {
    lock::LockedItemV2 item;
    item.source = "acme";
    item.kind = kind;
    item.source_checksum = "sha256:recorded";
    item.outputs.push_back({".kivo", types::DestPath::create(dest).value(), std::move(state)});
    lock.items.insert_or_assign(lock::item_key(kind, dest), std::move(item));
  }

  lock::LockFile lock;
  config::Config manifest;

 private:
  int m_runs = 0;
};

TEST_F(SyncPlanTest, WithoutOwnItemsThePlanIsTheDependencyPlanLessUnmanagedCollisions) {
  depend("acme");
  skill("acme", "alpha");
  skill("acme", "beta");
  write("acme", "agents/review.md", agent_text({"alpha"}));
  // The dependency plan is taken before the foreign file exists and serves as the expected value
  // for both runs below. Its own diagnostics are cleared so that the later checks see just what
  // sync::plan reports.
  auto dependency_plan = plan();
  ASSERT_TRUE(dependency_plan);
  // Nothing in the lock claims this path, which makes the file unmanaged. Without force the
  // dependency's skill is dropped from the plan with a warning and the sync still succeeds.
  test::write_file(canonical() / "skills/beta/SKILL.md", "someone else's");
  diagnostics.clear();
  SyncPlan result = planned({});
  std::vector<std::string> expected = dests(*dependency_plan);
  std::erase(expected, "skills/beta");
  EXPECT_EQ(dests_of(result.items), expected);
  EXPECT_EQ(codes(), std::vector<std::string>{"unmanaged-collision"});
  EXPECT_EQ(messages(), std::vector<std::string>{"source `acme` collides with unmanaged path `skills/beta` — leaving "
                                                 "existing content untouched"});
  diagnostics.clear();
  // With force the skill is back in its usual place in the order, and no warning is given for the
  // content it will replace.
  EXPECT_EQ(dests_of(planned({}, true).items), dests(*dependency_plan));
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(SyncPlanTest, AnOwnSkillReplacesTheDependencyAndMovesToTheEnd) {
  depend("acme");
  skill("acme", "review");
  skill("acme", "zeta");
  // Byte for byte the text that skill() wrote for acme's `review`. Shadowing a dependency with
  // identical content is silent, which the empty diagnostics below confirm; the second half of the
  // test changes one word and gets the warning.
  in_project(".kivo-src/skills/review/SKILL.md", "---\nname: review\ndescription: d\n---\nbody\n");
  SyncPlan same = planned(local_items());
  // The dependency's `review` would come before `zeta`. The own skill does not take over that
  // position: the old entry is removed and the new one is appended.
  EXPECT_EQ(dests_of(same.items), (std::vector<std::string>{"skills/zeta", "skills/review"}));
  const PlannedItem* own = same.items.find("skills/review");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->source, "_self");
  EXPECT_EQ(own->name, "review");
  EXPECT_FALSE(own->exclude_reserved);
  EXPECT_FALSE(own->content);
  EXPECT_TRUE(own->staged_path.starts_with((canonical() / "staging").string())) << own->staged_path;
  // The checksum must describe the staged copy, not the source folder, so it is recomputed from
  // `staged_path` here.
  EXPECT_EQ(own->source_checksum, hash::hash_path(own->staged_path, ItemKind::Skill).value());
  EXPECT_TRUE(diagnostics.empty()) << ::testing::PrintToString(messages());

  in_project(".kivo-src/skills/review/SKILL.md", "---\nname: review\ndescription: mine\n---\nbody\n");
  planned(local_items());
  EXPECT_EQ(messages(), std::vector<std::string>{"local skill `review` shadows dependency `acme` skill `review`"});
  EXPECT_EQ(codes(), std::vector<std::string>{"local-shadow"});
}

TEST_F(SyncPlanTest, OwnHooksArePlannedPerConfiguredTargetInKeyOrder) {
  depend("acme");
  write("acme", "hooks/fmt/hook.toml", "visibility = \"exported\"\n" + k_hook_toml);
  in_project("hooks/fmt/hook.toml", k_hook_toml);
  in_project("hooks/lint/hook.toml", "[targets.\".codex\"]\n");
  // No items are passed in, yet both own hooks are planned: the plan reads the project's `hooks`
  // folder itself. `fmt` gives one item for each of the two configured targets and `lint` one for
  // codex, ordered by destination.
  SyncPlan result = planned({});
  EXPECT_EQ(dests_of(result.items),
            (std::vector<std::string>{"hooks/claude/fmt", "hooks/codex/fmt", "hooks/codex/lint"}));
  const PlannedItem* hook = result.items.find("hooks/codex/fmt");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->name, "fmt@codex");
  EXPECT_EQ(hook->source, "_self");
  // Unlike an own skill or agent, an own hook is not copied to staging; the item points straight
  // at the project's folder.
  EXPECT_EQ(hook->staged_path, project() / "hooks/fmt");
  EXPECT_EQ(hook->source_checksum, hash::hash_dir(project() / "hooks/fmt", {}).value());
  EXPECT_EQ(messages(), (std::vector<std::string>{"local hook `fmt` shadows dependency `acme` hook on target `.claude`",
                                                  "local hook `fmt` shadows dependency `acme` hook on target `.codex`"}));
}

TEST_F(SyncPlanTest, AnOwnHookOverUnclaimedContentIsLeftOutWithOrWithoutForce) {
  depend("acme");
  write("acme", "hooks/fmt/hook.toml", "visibility = \"exported\"\n" + k_hook_toml);
  in_project("hooks/fmt/hook.toml", k_hook_toml);
  test::write_file(canonical() / "hooks/claude/fmt/hook.toml", "not ours");
  // Force lets a dependency's skill replace unmanaged content, but it makes no difference to an
  // own hook, so both rounds expect the same result. The dependency's claude hook does not come
  // back in place of the dropped one either.
  for (bool force : {false, true}) {
    diagnostics.clear();
    SyncPlan result = planned({}, force);
    EXPECT_EQ(dests_of(result.items), std::vector<std::string>{"hooks/codex/fmt"});
    // The targets are handled one after the other: claude reports the shadowing and then the
    // collision, and codex reports its shadowing last. That makes the collision the message at
    // index 1.
    EXPECT_EQ(codes(), (std::vector<std::string>{"local-shadow", "unmanaged-collision", "local-shadow"}));
    EXPECT_EQ(messages()[1], "local hook `fmt` collides with unmanaged path `hooks/claude/fmt` — leaving existing "
                             "content untouched");
  }
}

TEST_F(SyncPlanTest, AnOwnAgentWithARefusedNameIsStagedHashedAndDropped) {
  for (const char* name : {"con", "a:b"}) {
    SCOPED_TRACE(name);
    diagnostics.clear();
    // Also removes `.kivo/staging`, so a staged file from the previous name cannot satisfy the
    // search at the end of this round, and the previous agent is not discovered again.
    stdfs::remove_all(project());
    in_project(std::string(".kivo-src/agents/") + name + ".md", "---\n---\nbody\n");
    in_project(".kivo-src/agents/fine.md", "---\n---\nbody\n");
    SyncPlan result = planned(local_items());
    EXPECT_EQ(dests_of(result.items), std::vector<std::string>{"agents/fine.md"});
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, "invalid-agent-filename");
    EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Error);
    EXPECT_EQ(diagnostics[0].category, DiagnosticCategory::Validation);
    EXPECT_TRUE(diagnostics[0].message.ends_with("; skipping local agent")) << diagnostics[0].message;
    bool staged = false;
    // The name is refused after staging, so the dropped agent's copy must still be there. The
    // search is recursive because the layout below `staging` is not what this test fixes.
    for (const auto& entry : stdfs::recursive_directory_iterator(canonical() / "staging")) {
      staged = staged || entry.path().filename() == std::string(name) + ".md";
    }
    EXPECT_TRUE(staged);
  }
}

TEST_F(SyncPlanTest, TheAdoptionCheckOfAnOwnAgentsDestination) {
  const std::string dest = "agents/review.md";
  const stdfs::path at = canonical() / dest;
  const std::string source = (project() / ".kivo-src/agents/review.md").string();
  const std::string blocked = "selected self agent `review` from `" + source +
                              "` is blocked by unmanaged destination `" + at.string() + "`; ";
  const std::string relocate =
      "relocate the destination and retry sync (force cannot adopt symlinks or wrong-shaped paths)";
  in_project(".kivo-src/agents/review.md", "---\n---\nbody\n");
  // One state of the destination with its outcome. A row with `error` must fail with exactly that
  // text; otherwise the agent must be planned, and with no `warning` the plan must be silent.
  struct Row {
    const char* label;
    std::function<void()> arrange;
    bool force;
    std::optional<std::string> error;    // none: planned
    std::optional<std::string> warning;  // with a planned item
  };
  auto regular = [&] { test::write_file(at, "unclaimed"); };
  // The lambdas refer to `at`, `dest` and the fixture's lock, and run later, inside the loop, once
  // the previous row's state is gone. The last three rows set force, to show that it adopts a
  // regular file but neither a directory nor anything reached through a link.
  const std::vector<Row> rows = {
      {"free", [] {}, false, std::nullopt, std::nullopt},
      {"claimed by the lock", [&] { regular(); record(dest, types::OutputState::installed("sha256:x")); }, false,
       std::nullopt, std::nullopt},
      {"a pending deletion is unclaimed", [&] { regular(); record(dest, types::OutputState::pending_deletion()); },
       false, blocked + "use `kivo sync --force` to replace and adopt this regular destination", std::nullopt},
      {"a regular file without force", regular, false,
       blocked + "use `kivo sync --force` to replace and adopt this regular destination", std::nullopt},
      {"a regular file with force", regular, true, std::nullopt,
       "selected self agent `review` will replace and adopt existing canonical destination `" + at.string() + "`"},
      {"a directory", [&] { stdfs::create_directories(at); }, true, blocked + relocate, std::nullopt},
      {"a link at the destination",
       [&] {
         // The link leads to an existing regular file. A check that followed it would see
         // something force may adopt, so the refusal shows that the link itself is examined.
         test::write_file(project() / "elsewhere.md", "x");
         stdfs::create_directories(at.parent_path());
         stdfs::create_symlink(project() / "elsewhere.md", at);
       },
       true, blocked + relocate, std::nullopt},
      {"a link in a prefix",
       [&] {
         // Here `review.md` is a regular file and its parent `agents` is the link. Adopting it
         // would write outside `.kivo`, so the components above the destination have to be
         // examined too.
         test::write_file(project() / "outside/review.md", "x");
         stdfs::create_directories(canonical());
         stdfs::create_directory_symlink(project() / "outside", canonical() / "agents");
       },
       true, blocked + relocate, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Deleting `.kivo` removes a link but not what it points to, hence the separate removal of
    // `outside`. The lock is reset as well, or the claim recorded by one row would let the next
    // pass; arrange() must come after all of this.
    stdfs::remove_all(canonical());
    stdfs::remove_all(project() / "outside");
    lock = {};
    diagnostics.clear();
    row.arrange();
    auto result = run(local_items(), row.force);
    if (row.error) {
      ASSERT_FALSE(result);
      ASSERT_TRUE(result.error().is<AppError::Source>());
      EXPECT_EQ(result.error().get_if<AppError::Source>()->source, "_self");
      EXPECT_EQ(result.error().get_if<AppError::Source>()->message, *row.error);
      EXPECT_EQ(error::exit_code_class(result.error()), 3);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->items.contains(dest));
    EXPECT_EQ(messages(), row.warning ? std::vector<std::string>{*row.warning} : std::vector<std::string>{});
  }
}

TEST_F(SyncPlanTest, AdoptionWordsADryRunAndTheLauncher) {
  in_project(".kivo-src/agents/review.md", "---\n---\nbody\n");
  test::write_file(canonical() / "agents/review.md", "unclaimed");
  // Force together with diff: the plan is still made and the warning says `would` where a real run
  // says `will`. The file stays unclaimed, as planning adopts nothing on disk, so the run below
  // meets it again.
  planned(local_items(), true, true);
  ASSERT_EQ(codes(), std::vector<std::string>{"self-adopt"});
  EXPECT_NE(messages()[0].find("would replace and adopt"), std::string::npos) << messages()[0];
  // With this variable set, the suggested command is spelled through the launcher. The value lasts
  // for the scope of `env`, so it does not reach other tests.
  test::ScopedEnv env("HALVORAN_MANAGED", "1");
  auto refused = run(local_items());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().ends_with(
      "use `halvoran kivo sync --force` to replace and adopt this regular destination"))
      << refused.error().message();
}

TEST_F(SyncPlanTest, AProjectRootSkillLeavesTheProjectMachineryOut) {
  in_project("SKILL.md", "---\nname: proj\ndescription: d\n---\nbody\n");
  in_project("notes.md", "notes");
  in_project("kivo.toml", "[package]\nname = \"proj\"\n");
  in_project(".claude/agents/x.md", "harness output");
  in_project(".git/HEAD", "ref");
  // The skill's source is the project root, which also contains the `.kivo/staging` folder it is
  // copied into. The reserved names must therefore be left out of the copy, or it would take in
  // kivo's own state, the manifest, harness output and git data.
  SyncPlan result = planned({LocalItem{"proj", ItemKind::Skill, ".", project(), types::Dialect::KivoNative}});
  const PlannedItem* own = result.items.find("skills/proj");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->exclude_reserved);
  EXPECT_EQ(test::tree_of(own->staged_path), (std::vector<std::string>{"SKILL.md", "notes.md"}));
  // The hash has to skip the same names as the copy, which is what `exclude_reserved` tells later
  // users of the item.
  EXPECT_EQ(own->source_checksum, hash::hash_dir(own->staged_path, fs::k_protected_project_names).value());
}

TEST_F(SyncPlanTest, RenamesReachAgentReferencesAndTheManifestPlaces) {
  // Both packages offer a skill `lint` and an agent `helper`, so each name collides and gets its
  // package as a suffix: `lint` from alpha becomes `lint__alpha`.
  for (const char* name : {"alpha", "beta"}) {
    depend(name);
    skill(name, "lint");
    write(name, "agents/helper.md", agent_text({"lint"}));
  }
  // Three places still use the names from before the renaming. The agent overlay is set in the
  // manifest, the other two in the effective configuration, and the warnings come in the order
  // fanout, agents, skills.
  effective.settings.halvoran.fanout = config::FanoutConfig{{"helper"}};
  manifest.agents.insert_or_assign("helper", config::AgentOverlay{});
  effective.skills.insert_or_assign("lint", config::SkillOverlay{});
  SyncPlan result = planned({});
  const PlannedItem* helper = result.items.find("agents/helper__alpha.md");
  ASSERT_NE(helper, nullptr);
  ASSERT_TRUE(helper->content);
  // The agent's text says `lint`, which no longer exists under that name. It must be rewritten to
  // the skill of its own package, not to beta's, and then no longer counts as a missing reference.
  EXPECT_NE(helper->content->find("lint__alpha"), std::string::npos) << *helper->content;
  EXPECT_TRUE(result.missing_skills.empty());
  std::vector<std::string> dangles;
  for (const Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == "config-rename-dangle") {
      dangles.push_back(diagnostic.message);
    }
  }
  EXPECT_EQ(dangles, (std::vector<std::string>{
                         "`helper` in [settings.halvoran.fanout].agents no longer matches an installed agent after "
                         "rename (now: helper__alpha, helper__beta); update the config",
                         "`helper` in [agents.helper] overlay no longer matches an installed agent after rename (now: "
                         "helper__alpha, helper__beta); update the config",
                         "`lint` in [skills.lint] overlay no longer matches an installed skill after rename (now: "
                         "lint__alpha, lint__beta); update the config"}));
}

TEST_F(SyncPlanTest, AReferenceToNoPlannedSkillIsCarriedInThePlan) {
  depend("acme");
  write("acme", "agents/review.md", agent_text({"nowhere"}));
  // A dangling skill reference does not fail the plan; it is handed on in `missing_skills` for the
  // caller to deal with.
  SyncPlan result = planned({});
  ASSERT_EQ(result.missing_skills.size(), 1u);
  EXPECT_EQ(result.missing_skills[0].skill, "nowhere");
}

}  // namespace
}  // namespace kivo::sync::testing
