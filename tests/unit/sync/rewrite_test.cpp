/*
 * Checks that references in agent front matter follow skills and agents the plan has renamed, and
 * that references or configuration entries left without a match are reported. A test writes
 * packages and declares dependencies, then calls rewritten(), which plans them, adds the project's
 * own agent, builds the rename maps and rewrites the items. That call leaves the rename lists,
 * maps and warnings in the fixture for the assertions and for dangles(), so it has to run before
 * them. The returned items can be handed on to the checks, or have entries erased first to imitate
 * an item that is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "frontmatter/frontmatter.hpp"
#include "frontmatter/skill_refs.hpp"
#include "fs/file_lock.hpp"
#include "plan_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync/rename_maps.hpp"
#include "sync/rewrite/checks.hpp"
#include "sync/rewrite/refs.hpp"

namespace kivo::sync::testing {
namespace {

namespace stdfs = std::filesystem;
using types::ItemKind;

// What an agent's front matter refers to. The defaulted comparison is sensitive to order, so a
// rewrite that shuffled a list would fail too.
struct Refs {
  std::vector<std::string> skills;
  std::vector<std::string> subagents;
  bool operator==(const Refs&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Refs;
// without it a failed comparison would print the object's bytes.
void PrintTo(const Refs& refs, std::ostream* out) {
  *out << ::testing::PrintToString(refs.skills) << " / " << ::testing::PrintToString(refs.subagents);
}

class RewriteTest : public PlanFixture {
 protected:
  // Packages alpha and beta both ship skill lint and agent helper; gamma
  // depends on beta and ships none. Every agent uses lint (and helper), and
  // so does the project's own agent.
  void write_example(RenamePairs beta_renames = {}) {
    // Shipping the same two names from both packages is what makes them collide. With no rename
    // entry the plan tells them apart by suffix, as in lint__alpha and lint__beta.
    for (const char* name : {"alpha", "beta"}) {
      skill(name, "lint");
      write(name, "agents/helper.md", "---\nname: helper\n---\n");
      // The package's name goes into the agent's name, so these agents do not collide and agent()
      // can find each one by a fixed name.
      write(name, "agents/" + std::string(name) + "-agent.md", agent_text({"lint"}, "subagents: [helper]\n"));
    }
    write("gamma", "agents/gamma-agent.md", agent_text({"lint"}, "subagents: [helper]\n"));
    depend("alpha");
    depend("beta", all_items(), std::move(beta_renames));
    // The last argument makes beta visible to gamma. Since gamma ships no lint or helper of its
    // own, its references can only follow what beta's items became.
    depend("gamma", all_items(), {}, {"beta"});
  }

  // The plan with the project's own agent, and the rewrite over it.
  PlannedItems rewritten() {
    auto planned = plan();
    EXPECT_TRUE(planned) << planned.error().message();
    PlannedItems items = planned->items;
    // Added after planning, so it takes no part in name collisions, but before the rewrite, so
    // that its references are followed as well.
    add_self_agent(items, "self-agent", agent_text({"lint"}));
    skill_renames = planned->skill_renames;
    auto_renames = planned->auto_renames;
    maps = collect_rename_maps(skill_renames, auto_renames, items);
    // Changes the items in place: an agent whose references changed gets its new text in
    // `content`, while the staged file stays as it was.
    warnings = rewrite::rewrite_refs(items, maps, graph, project_dependencies);
    return items;
  }

  // Writes a real file because the rewrite reads an agent's text from its staged path. `content`
  // starts out unset, which is how a test can later tell whether the agent was rewritten.
  void add_self_agent(PlannedItems& items, const std::string& name, const std::string& text) {
    stdfs::path file = tmp() / "project/.kivo/staging/self" / (name + ".md");
    test::write_file(file, text);
    std::string dest = "agents/" + name + ".md";
    items.insert_or_assign(dest, PlannedItem{name, ItemKind::Agent, std::string(k_self_source), file,
                                             types::DestPath::create(dest).value(), "sha256:x", std::nullopt, false});
  }

  static Refs refs_of(const PlannedItem& agent) {
    // Rewritten text wins over the staged file, which still holds the old references. An agent the
    // rewrite did not touch has no `content` and is read from disk.
    std::string text = agent.content ? *agent.content : test::read_file(agent.staged_path);
    auto parsed = frontmatter::parse(text);
    EXPECT_TRUE(parsed);
    Refs refs{frontmatter::skill_refs(parsed->mapping), {}};
    if (const yamlio::Value* subagents = parsed->mapping.find("subagents")) {
      refs.subagents = frontmatter::string_list(*subagents);
    }
    return refs;
  }

  // Finds an agent by its plain name or by that name with a collision suffix: "helper" also
  // matches "helper__beta". If several match, the last one in the map's order is returned.
  static const PlannedItem& agent(const PlannedItems& items, const std::string& name) {
    const PlannedItem* found = nullptr;
    for (const auto& [dest, item] : items) {
      if (item.kind == ItemKind::Agent && (item.name == name || item.name.starts_with(name + "__"))) {
        found = &item;
      }
    }
    if (found == nullptr) {
      ADD_FAILURE() << "no planned agent " << name;
      // Static, so that the returned reference outlives the call. Its `content` is set, though
      // empty, which keeps refs_of from reading the empty path.
      static const PlannedItem k_none{"", ItemKind::Agent, "", {}, types::DestPath::create("none").value(), "",
                                      std::string(), false};
      return k_none;
    }
    return *found;
  }

  // The order counts: where several dependencies renamed the same item, the project's own agent
  // follows the first one listed here.
  std::vector<std::string> project_dependencies{"alpha", "beta", "gamma"};
  // This and the three members below are overwritten by rewritten() and are empty until it has
  // run.
  std::vector<target::SkillRename> skill_renames;
  std::vector<target::AutoRename> auto_renames;
  RenameMaps maps;
  std::vector<std::string> warnings;
};

// Beta's entry moves its lint out of the way, so alpha's keeps its name and no suffix is needed.
// The helpers still collide, so both of those get one.
TEST_F(RewriteTest, ARenameEntryIsFollowedByItsPackageAndThoseThatSeeIt) {
  write_example({{"lint", "b-lint"}});
  PlannedItems items = rewritten();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(maps.skills.at("lint"), (std::vector<RenameTarget>{{"b-lint", "beta"}}));
  EXPECT_EQ(refs_of(agent(items, "alpha-agent")), (Refs{{"lint"}, {"helper__alpha"}}));
  EXPECT_EQ(refs_of(agent(items, "beta-agent")), (Refs{{"b-lint"}, {"helper__beta"}}));
  // Gamma has no lint, so beta's rename reaches it through the dependency, just as beta's helper
  // does.
  EXPECT_EQ(refs_of(agent(items, "gamma-agent")), (Refs{{"b-lint"}, {"helper__beta"}}));
  // The project sees alpha first, but alpha renamed no lint, so beta's entry applies. The second
  // list is empty because this agent has no subagents key.
  EXPECT_EQ(refs_of(agent(items, "self-agent")), (Refs{{"b-lint"}, {}}));
  // The body survives the new block.
  EXPECT_TRUE(agent(items, "beta-agent").content->ends_with("---\nbody\n"));
}

TEST_F(RewriteTest, AutoRenamesAreFollowedByEachPackagesOwnNewName) {
  write_example();
  PlannedItems items = rewritten();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(refs_of(agent(items, "alpha-agent")), (Refs{{"lint__alpha"}, {"helper__alpha"}}));
  EXPECT_EQ(refs_of(agent(items, "beta-agent")), (Refs{{"lint__beta"}, {"helper__beta"}}));
  EXPECT_EQ(refs_of(agent(items, "gamma-agent")), (Refs{{"lint__beta"}, {"helper__beta"}}));
  // The first project dependency, in manifest order, that renamed lint.
  EXPECT_EQ(refs_of(agent(items, "self-agent")), (Refs{{"lint__alpha"}, {}}));
}

TEST_F(RewriteTest, WhoseRenamesApply) {
  // Makes alpha a package that still ships a skill named lint, which the lookups below must
  // respect.
  const PlannedItem own_lint{"lint", ItemKind::Skill, "alpha", tmp(), types::DestPath::create("skills/lint").value(),
                             "sha256:x", std::nullopt, false};
  PlannedItems items;
  items.insert_or_assign("skills/lint", own_lint);
  RenameTable table;
  rewrite::add_rename(table, "lint", "lint__beta", "beta");
  rewrite::add_rename(table, "lint", "lint__gamma", "gamma");
  // Repeats the first pair. The table keeps one entry per target, so the count below is two and
  // not three.
  rewrite::add_rename(table, "lint", "lint__beta", "beta");
  EXPECT_EQ(table.at("lint").size(), 2u);
  using Map = frontmatter::RenameMap;
  // Delta renamed nothing and gamma stands before beta, so a search in this order passes over
  // delta and stops at gamma.
  const std::vector<std::string> visible{"delta", "gamma", "beta"};
  // A package's own rename comes before the visible ones, even though gamma is listed ahead of
  // beta.
  EXPECT_EQ(rewrite::applicable_renames(items, "beta", visible, ItemKind::Skill, table), (Map{{"lint", "lint__beta"}}));
  // Its package still ships lint under that name.
  EXPECT_EQ(rewrite::applicable_renames(items, "alpha", visible, ItemKind::Skill, table), Map{});
  // Alpha's own lint is a skill and does not shield a reference to an agent of that name, so the
  // search goes on to gamma.
  EXPECT_EQ(rewrite::applicable_renames(items, "alpha", visible, ItemKind::Agent, table),
            (Map{{"lint", "lint__gamma"}}));
  EXPECT_EQ(rewrite::applicable_renames(items, "zeta", visible, ItemKind::Skill, table), (Map{{"lint", "lint__gamma"}}));
  EXPECT_EQ(rewrite::applicable_renames(items, "zeta", {"delta"}, ItemKind::Skill, table), Map{});
}

// The broken agent is the probe: had its front matter been read, there would be a warning. One
// package alone has no collisions, so the maps stay empty and no item gets new text.
TEST_F(RewriteTest, WithoutRenamesNothingIsRead) {
  skill("alpha", "lint");
  write("alpha", "agents/broken.md", "---\nskills: [lint\n---\n");
  depend("alpha");
  PlannedItems items = rewritten();
  EXPECT_TRUE(maps.empty());
  EXPECT_TRUE(warnings.empty());
  for (const auto& [dest, item] : items) {
    EXPECT_FALSE(item.content) << dest;
  }
}

TEST_F(RewriteTest, AMalformedFrontMatterIsLeftAsItWasWithAWarning) {
  write_example();
  write("beta", "agents/broken.md", "---\nskills: [lint\n---\n");
  PlannedItems items = rewritten();
  const PlannedItem& broken = *items.find("agents/broken.md");
  EXPECT_FALSE(broken.content);
  // Skill references and subagent references are rewritten in separate passes, and the example
  // gives both something to rename, so the one broken file is reported twice.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("warning: could not rewrite skill refs in " + broken.staged_path +
                                      ": malformed YAML frontmatter: "))
      << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("warning: could not rewrite subagent refs in " + broken.staged_path +
                                      ": malformed YAML frontmatter: "))
      << warnings[1];
  // Nor does it reference anything.
  for (const rewrite::MissingSkillRef& missing : rewrite::missing_skill_refs(items)) {
    EXPECT_NE(missing.agent, "broken");
  }
}

TEST_F(RewriteTest, MissingSkillsComeWithASuggestion) {
  skill("alpha", "lint");
  skill("alpha", "code-review");
  write("alpha", "agents/a.md", agent_text({"linter", "lint", "docs"}));
  // The mapping form of `skills`. Names under `load` and under `available` are both checked, in
  // that order.
  write("alpha", "agents/b.md", "---\nskills:\n  load: [review]\n  available: [lint, nope]\n---\n");
  depend("alpha");
  PlannedItems items = rewritten();
  std::vector<rewrite::MissingSkillRef> missing = rewrite::missing_skill_refs(items);
  // Two from each agent: linter and docs from a, review and nope from b. The uses of lint are
  // satisfied and do not appear, nor does the project's own agent, which uses only lint.
  ASSERT_EQ(missing.size(), 4u);
  EXPECT_EQ(missing[0].agent, "a");
  EXPECT_EQ(missing[0].skill, "linter");
  EXPECT_EQ(missing[0].suggestion, "lint");
  EXPECT_EQ(missing[1].skill, "docs");
  EXPECT_EQ(missing[1].suggestion, std::nullopt);
  EXPECT_EQ(missing[2].agent, "b");
  EXPECT_EQ(missing[2].skill, "review");
  EXPECT_EQ(missing[2].suggestion, "code-review");
  EXPECT_EQ(missing[3].skill, "nope");
}

// Alpha's lint and beta's b-lint are both planned, so whichever of the two an agent names after
// the rewrite is found.
TEST_F(RewriteTest, MissingSkillsReadTheRewrittenText) {
  write_example({{"lint", "b-lint"}});
  PlannedItems items = rewritten();
  EXPECT_TRUE(rewrite::missing_skill_refs(items).empty());
}

// Beta's review first becomes audit by its entry, then audit__beta because alpha ships an audit.
// The map has to lead from review straight to audit__beta, since no item named plain audit is
// left.
TEST_F(RewriteTest, ARenamedAndThenCollidingSkillMapsToItsFinalName) {
  skill("alpha", "audit");
  skill("beta", "review");
  depend("alpha");
  depend("beta", all_items(), {{"review", "audit"}});
  PlannedItems items = rewritten();
  EXPECT_EQ(maps.skills.at("review"), (std::vector<RenameTarget>{{"audit__beta", "beta"}}));
  EXPECT_EQ(maps.skills.at("audit"), (std::vector<RenameTarget>{{"audit__alpha", "alpha"}, {"audit__beta", "beta"}}));
}

TEST_F(RewriteTest, RenamesOfItemsNoLongerPlannedLeaveNoEntry) {
  write_example({{"lint", "b-lint"}});
  // Plans directly instead of through rewritten(), because the items have to be erased before the
  // maps are collected.
  auto planned = plan();
  ASSERT_TRUE(planned);
  PlannedItems items = planned->items;
  items.erase("skills/b-lint");
  items.erase("agents/helper__alpha.md");
  RenameMaps left = collect_rename_maps(planned->skill_renames, planned->auto_renames, items);
  EXPECT_FALSE(left.skills.contains("lint"));
  EXPECT_EQ(left.agents.at("helper"), (std::vector<RenameTarget>{{"helper__beta", "beta"}}));
}

// Both packages ship review, so the findings must use the suffixed names to tell them apart. They
// come in the order of the planned names, and the good skill adds none.
TEST_F(RewriteTest, SkillDocumentsAreCheckedUnderTheirPlannedNames) {
  write("alpha", "skills/good/SKILL.md", "---\nname: good\ndescription: d\n---\n");
  write("alpha", "skills/review/SKILL.md", "---\nname: review\nuser-invocable: no\n---\n");
  write("alpha", "skills/broken/SKILL.md", "---\nname: [x\n---\n");
  write("beta", "skills/review/SKILL.md", "---\ndescription: d\n---\n");
  depend("alpha");
  depend("beta");
  PlannedItems items = rewritten();
  Diagnostics found;
  rewrite::check_skill_documents(items, found);
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : found) {
    lines.push_back(diagnostic.code + "|" + diagnostic.message);
  }
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("skill-schema-error|skill `broken`: skill frontmatter is malformed")) << lines[0];
  // A plain `no` is not taken as a boolean here, so it is reported with the value as written.
  EXPECT_EQ(lines[1], "skill-schema-warning|skill `review__alpha`: skill field `user-invocable` has unsupported "
                      "value `no`; expected: boolean");
  EXPECT_EQ(lines[2], "skill-schema-error|skill `review__beta`: skill field `name` has invalid value `missing`; "
                      "allowed: string");
}

class DanglingConfigTest : public RewriteTest {
 protected:
  // Returns the messages of the check, after asserting that each finding has the same code and is
  // a warning. Needs rewritten() to have filled the rename lists.
  std::vector<std::string> dangles(const PlannedItems& items) {
    // The prepared state takes the lock over and ends with this call, so a test can call dangles()
    // more than once.
    auto lock = fs::lock_exclusive(tmp() / "project/.kivo/sync.lock");
    EXPECT_TRUE(lock);
    PreparedSync prepared{config, local, effective, {}, {}, std::move(lock).value(), {}, {}, 0, {}, {}, {}};
    Diagnostics found;
    rewrite::check_dangling_config_refs(skill_renames, auto_renames, items, prepared, found);
    std::vector<std::string> out;
    for (const Diagnostic& diagnostic : found) {
      EXPECT_EQ(diagnostic.code, "config-rename-dangle");
      EXPECT_EQ(diagnostic.level, DiagnosticLevel::Warning);
      out.push_back(diagnostic.message);
    }
    return out;
  }

  // The two manifests as separate records. The merged view is `effective`, which the base fixture
  // holds; a test fills in whichever of the three it needs.
  config::Config config;
  config::LocalConfig local;
};

TEST_F(DanglingConfigTest, ASkillOverlayDanglesOnlyOnceNoPlannedSkillKeepsItsName) {
  effective.skills.insert_or_assign("lint", config::SkillOverlay{});
  write_example({{"lint", "b-lint"}});
  PlannedItems items = rewritten();
  // alpha's lint is still planned.
  EXPECT_TRUE(dangles(items).empty());
  // With alpha's lint gone the overlay matches nothing, and the message points to the name beta's
  // skill now has.
  items.erase("skills/lint");
  EXPECT_EQ(dangles(items), std::vector<std::string>{"`lint` in [skills.lint] overlay no longer matches an installed "
                                                     "skill after rename (now: b-lint); update the config"});
}

// An entry for alpha-agent must stay silent, as that agent keeps its name. The findings come as
// fanout, then agents, then skills, each listing all the new names.
TEST_F(DanglingConfigTest, EveryPlaceInTheManifestsIsChecked) {
  write_example();
  effective.settings.halvoran.fanout = config::FanoutConfig{{"helper", "alpha-agent"}};
  config.agents.insert_or_assign("helper", config::AgentOverlay{});
  // The same name as in `config`, yet the expected list holds one agents message for it: an
  // overlay present in both manifests is reported once.
  local.agents.insert_or_assign("helper", config::AgentOverlay{});
  local.agents.insert_or_assign("alpha-agent", config::AgentOverlay{});
  effective.skills.insert_or_assign("lint", config::SkillOverlay{});
  PlannedItems items = rewritten();
  EXPECT_EQ(dangles(items),
            (std::vector<std::string>{
                "`helper` in [settings.halvoran.fanout].agents no longer matches an installed agent after rename "
                "(now: helper__alpha, helper__beta); update the config",
                "`helper` in [agents.helper] overlay no longer matches an installed agent after rename (now: "
                "helper__alpha, helper__beta); update the config",
                "`lint` in [skills.lint] overlay no longer matches an installed skill after rename (now: lint__alpha, "
                "lint__beta); update the config"}));
}

}  // namespace
}  // namespace kivo::sync::testing
