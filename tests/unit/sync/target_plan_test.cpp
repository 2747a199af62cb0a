/*
 * Checks how the items discovered in a package become a plan: which ones the filters select, where
 * renames put them, what checksum and staged path they carry, and which inputs stop the plan or
 * drop one item. The tests write package files, register the package with `depend` together with
 * its filter and renames, and call `plan()`. A refused plan comes back as an error, whereas a
 * skipped item shows up in `diagnostics` alone. Tests that plan repeatedly with new entries clear
 * `graph` and `effective.dependencies` first, so that no earlier entry takes part. The closing
 * tests call the path helpers directly and need no fixture.
 */
#include "sync/target/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "hash/checksum.hpp"
#include "plan_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kivo::sync::testing {
namespace {

namespace stdfs = std::filesystem;
using config::DependencyFilter;
using types::ItemKind;

class TargetPlanTest : public PlanFixture {
 protected:
  // Two agents (reviewer uses lint, writer uses style), three skills, an
  // exported hook for .claude and a bootstrap document named like an agent.
  void write_tools_package() {
    write("tools", "agents/reviewer.md", agent_text({"lint"}));
    write("tools", "agents/writer.md", agent_text({"style"}));
    skill("tools", "extra");
    skill("tools", "lint");
    skill("tools", "style");
    write("tools", "hooks/fmt/hook.toml", "visibility = \"exported\"\n[targets.\".claude\"]\n");
    write("tools", "hooks/fmt/claude.json", "{}\n");
    // Shares the name `reviewer` with an agent on purpose: a filter that names `reviewer` must
    // pick up both, whatever their kind.
    write("tools", "bootstrap/reviewer/BOOTSTRAP.md", "# start\n");
    // Without this target the exported hook would not be planned, and the rows that expect it
    // would miss it.
    effective.settings.targets = std::vector<std::string>{".claude"};
  }
};

// The expected lists follow discovery order, which is agents, skills, hooks and then bootstrap
// documents, whatever order the filter names them in. Choosing an agent by `Include` or
// `OnlyAgents` also brings in the skills it uses.
TEST_F(TargetPlanTest, FiltersSelectInDiscoveryOrder) {
  write_tools_package();
  const std::string reviewer = "agents/reviewer.md";
  const std::string writer = "agents/writer.md";
  const std::string extra = "skills/extra";
  const std::string lint = "skills/lint";
  const std::string style = "skills/style";
  const std::string hook = "hooks/claude/fmt";
  const std::string boot = "bootstrap/reviewer/BOOTSTRAP.md";
  struct Row {
    const char* label;
    std::vector<DependencyFilter> recorded;  // empty: the manifest entry's filter
    DependencyFilter entry;
    std::vector<std::string> expected;
  };
  // For the include row, `reviewer` selects the agent and the document of that name, the agent
  // pulls in `lint`, and `style` is named itself; nothing names the hook. In the exclude row
  // `skills\extra` matches `skills/extra`, and `hooks/fmt` matches the hook by its package path
  // although its destination is `hooks/claude/fmt`. Excluding `writer` does not drop `style`, the
  // skill it uses.
  const std::vector<Row> rows = {
      {"all", {}, all_items(), {reviewer, writer, extra, lint, style, hook, boot}},
      {"include: named items of any kind and the agents' skills",
       {},
       {DependencyFilter::Include{{"reviewer"}, {"style"}}},
       {reviewer, lint, style, boot}},
      {"include: an unknown agent adds nothing", {}, {DependencyFilter::Include{{"nobody"}, {}}}, {}},
      {"exclude by name and by path with a backslash",
       {},
       {DependencyFilter::Exclude{{"writer", "skills\\extra", "hooks/fmt"}}},
       {reviewer, lint, style, boot}},
      {"only skills", {}, {DependencyFilter::OnlySkills{}}, {extra, lint, style}},
      {"only agents, with the skills they use", {}, {DependencyFilter::OnlyAgents{}}, {reviewer, writer, lint, style}},
      {"two recorded filters: their union, in discovery order, over the entry's",
       {DependencyFilter{DependencyFilter::Include{{}, {"style", "extra"}}},
        DependencyFilter{DependencyFilter::Include{{"writer"}, {"extra"}}}},
       {DependencyFilter::OnlyAgents{}},
       {writer, extra, style}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    graph = {};
    // Clears the dependencies alone, not the whole configuration, because `write_tools_package`
    // has set the `.claude` target there once for all rows.
    effective.dependencies.clear();
    depend("tools", row.entry);
    // Recorded filters replace the entry's own filter. In the last row the entry says
    // `OnlyAgents`, yet `reviewer` is absent and `extra`, which both recorded filters name,
    // appears once. The check avoids creating an empty record for rows that are meant to use the
    // entry.
    if (!row.recorded.empty()) {
      graph.root_filters["tools"] = row.recorded;
    }
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error().message();
    EXPECT_EQ(dests(*planned), row.expected);
  }
}

TEST_F(TargetPlanTest, PlannedItemsCarryTheirContentAndChecksum) {
  write_tools_package();
  depend("tools", DependencyFilter{DependencyFilter::Include{{"reviewer"}, {}}});
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  const PlannedItem& agent = *planned->items.find("agents/reviewer.md");
  EXPECT_EQ(agent.name, "reviewer");
  EXPECT_EQ(agent.kind, ItemKind::Agent);
  EXPECT_EQ(agent.source, "tools");
  EXPECT_EQ(agent.staged_path, package_root("tools") / "agents/reviewer.md");
  // The expected checksum is computed with the same function and kind on the staged path, so the
  // plan must describe the package's bytes as they are on disk.
  EXPECT_EQ(agent.source_checksum, hash::hash_path(agent.staged_path, ItemKind::Agent).value());
  // An ordinary agent sets neither field; its bytes are found through `staged_path`.
  EXPECT_FALSE(agent.content);
  EXPECT_FALSE(agent.exclude_reserved);
  const PlannedItem& skill = *planned->items.find("skills/lint");
  EXPECT_EQ(skill.source_checksum, hash::hash_path(package_root("tools") / "skills/lint", ItemKind::Skill).value());
  const PlannedItem& boot = *planned->items.find("bootstrap/reviewer/BOOTSTRAP.md");
  // The staged path is the document's folder, although the destination it is filed under names
  // `BOOTSTRAP.md`. Code that joins the two must allow for this difference.
  EXPECT_EQ(boot.staged_path, package_root("tools") / "bootstrap/reviewer");
  EXPECT_TRUE(planned->skill_renames.empty());
  EXPECT_TRUE(planned->auto_renames.empty());
  EXPECT_TRUE(diagnostics.empty());
}

// `app` has a manifest entry, while `base` and `quiet` are merely in the graph as its
// dependencies. The rename of `lint` to `audit` belongs to app's entry and leaves base's `lint`
// alone, so the two skills of that name end up in different places and no suffix is needed.
TEST_F(TargetPlanTest, PackagesReachedOnlyThroughOthersNeedARecordedFilterAndAreNeverRenamed) {
  skill("app", "lint");
  skill("base", "lint");
  skill("base", "other");
  skill("quiet", "unused");
  depend("app", all_items(), {{"lint", "audit"}}, {"base", "quiet"});
  add_package("base");
  add_package("quiet");
  // This filter lets `lint` through and leaves `other` out. Reached through `app` alone, `base`
  // has no manifest entry to take a filter from.
  graph.root_filters["base"] = {DependencyFilter{DependencyFilter::Include{{}, {"lint"}}}};
  // An empty list of recorded filters selects nothing, so `unused` must not appear. It does not
  // mean that everything is wanted.
  graph.root_filters["quiet"] = {};
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(dests(*planned), (std::vector<std::string>{"skills/audit", "skills/lint"}));
  EXPECT_EQ(planned->items.find("skills/lint")->source, "base");
  EXPECT_EQ(planned->skill_renames, (std::vector<target::SkillRename>{{"lint", "audit", "app"}}));
}

TEST_F(TargetPlanTest, RenamesPlaceItemsByNameOrDestination) {
  write("acme", "agents/a.md", "---\nname: a\n---\n");
  skill("acme", "review");
  write("acme", "bootstrap/intro/BOOTSTRAP.md", "# intro\n");
  struct Row {
    RenamePairs renames;
    std::string from;  // the default destination
    std::string dest;
    std::string name;
  };
  // A key may be the item's name or its default destination, and in the first row the destination
  // key wins over the name key. A bare new name stays in the kind's folder, so `b` and `b.md` both
  // give `agents/b.md`, while a value with a slash or backslash is a path of its own. A document
  // sent to `guides/intro` still ends in `BOOTSTRAP.md` and takes its name from the folder.
  const std::vector<Row> rows = {
      {{{"a", "by-name"}, {"agents/a.md", "by-dest"}}, "agents/a.md", "agents/by-dest.md", "by-dest"},
      {{{"a", "b"}}, "agents/a.md", "agents/b.md", "b"},
      {{{"a", "b.md"}}, "agents/a.md", "agents/b.md", "b"},
      {{{"a", "custom/b.md"}}, "agents/a.md", "custom/b.md", "b"},
      {{{"a", "custom\\b.md"}}, "agents/a.md", "custom/b.md", "b"},
      // A destination key written with '\' as `rename` stores it.
      {{{"agents\\a.md", "b"}}, "agents/a.md", "agents/b.md", "b"},
      {{{"skills\\review", "lib/review"}}, "skills/review", "lib/review", "review"},
      {{{"intro", "guides/intro"}}, "bootstrap/intro/BOOTSTRAP.md", "guides/intro/BOOTSTRAP.md", "intro"},
      {{{"intro", "guides/intro/BOOTSTRAP.md"}}, "bootstrap/intro/BOOTSTRAP.md", "guides/intro/BOOTSTRAP.md", "intro"},
      {{{"intro", "welcome"}}, "bootstrap/intro/BOOTSTRAP.md", "bootstrap/welcome/BOOTSTRAP.md", "welcome"},
      {{{"review", "audit"}}, "skills/review", "skills/audit", "audit"},
      {{{"skills/review", "lib/review"}}, "skills/review", "lib/review", "review"},
      {{{"nothing", "else"}}, "skills/review", "skills/review", "review"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dest);
    graph = {};
    effective.dependencies.clear();
    depend("acme", all_items(), row.renames);
    auto planned = plan();
    ASSERT_TRUE(planned) << planned.error().message();
    // The item must have moved, not been duplicated: its default destination may remain in the
    // plan just when the row leaves it there, as with the key `nothing`, which matches no item.
    EXPECT_FALSE(planned->items.contains(row.from) && row.from != row.dest);
    const PlannedItem* item = planned->items.find(row.dest);
    ASSERT_NE(item, nullptr) << ::testing::PrintToString(dests(*planned));
    EXPECT_EQ(item->name, row.name);
    // The package holds an agent, a skill and a document, and a rename neither adds nor drops one
    // of them.
    EXPECT_EQ(planned->items.size(), 3u);
    // A skill rename is recorded when the skill's name changes. Moving `review` to `lib/review`
    // keeps its name and gives no record, and neither does renaming an agent or a document.
    if (row.dest == "skills/audit") {
      EXPECT_EQ(planned->skill_renames, (std::vector<target::SkillRename>{{"review", "audit", "acme"}}));
    } else {
      EXPECT_TRUE(planned->skill_renames.empty());
    }
  }
}

TEST_F(TargetPlanTest, RenamesThatLeaveTheStoreOrNameNoItemAreRefused) {
  skill("acme", "review");
  struct Row {
    std::string to;
    std::string message;
  };
  // A value without a slash is joined to the kind's folder before it is checked, so `..` is
  // refused as `skills/..`. The empty value and `.` do not leave the store, but they reduce to
  // `skills` itself and are refused because that names no single skill.
  const std::vector<Row> rows = {
      {"../../x",
       "source error: acme: invalid rename destination `../../x`: destination path cannot escape target root: ../../x"},
      {"/etc/x",
       "source error: acme: invalid rename destination `/etc/x`: destination path must be relative, got absolute "
       "value: /etc/x"},
      {"..", "source error: acme: invalid rename destination `..`: destination path cannot escape target root: "
             "skills/.."},
      // Either would put the skill over the whole skills folder.
      {"", "source error: acme: invalid rename destination ``: `` does not name one skill (its destination "
           "`skills/` would become `skills`)"},
      {".", "source error: acme: invalid rename destination `.`: `.` does not name one skill (its destination "
            "`skills/.` would become `skills`)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to);
    graph = {};
    effective.dependencies.clear();
    depend("acme", all_items(), {{"review", row.to}});
    auto planned = plan();
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().message(), row.message);
    EXPECT_EQ(error::exit_code_class(planned.error()), 3);
  }
}

// No rename is involved, so the message says the skill cannot be placed, but the reason is the one
// given for an empty rename. One such item stops the whole plan, unlike agents with unportable
// names, which are skipped.
TEST_F(TargetPlanTest, ADiscoveredNameWithoutADestinationStopsThePlan) {
  // Not UTF-8: discovery names it with the empty text.
  write("acme", "skills/\xff/SKILL.md", "---\nname: x\n---\n");
  depend("acme");
  auto planned = plan();
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().message(),
            "source error: acme: cannot place skill ``: `` does not name one skill (its destination `skills/` would "
            "become `skills`)");
}

TEST_F(TargetPlanTest, AgentsWithUnportableNamesAreSkipped) {
  write("acme", "agents/CON.md", "---\n---\n");
  write("acme", "agents/fine.md", "---\n---\n");
  // `fine.md` is a portable name by itself; its rename to `a:b` makes it invalid. The filename is
  // therefore judged after renames are applied.
  depend("acme", all_items(), {{"fine", "a:b"}});
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  // The plan succeeds even though both agents were dropped, so a caller learns of them from the
  // error-level diagnostics, not from a failed result.
  EXPECT_TRUE(planned->items.empty());
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].message,
            "agent `CON` would create reserved Windows device filename `CON`; skipping agent from source `acme`");
  EXPECT_EQ(diagnostics[1].message,
            "agent `a:b` contains portable filename-invalid character `:`; skipping agent from source `acme`");
  for (const Diagnostic& diagnostic : diagnostics) {
    EXPECT_EQ(diagnostic.code, "invalid-agent-filename");
    EXPECT_EQ(diagnostic.level, DiagnosticLevel::Error);
    EXPECT_EQ(diagnostic.category, DiagnosticCategory::Validation);
    EXPECT_FALSE(diagnostic.context);
  }
}

TEST_F(TargetPlanTest, ARootSkillIsHashedWithoutTheProjectFiles) {
  write("solo", "SKILL.md", "---\nname: solo\ndescription: d\n---\nbody\n");
  write("solo", "notes/a.txt", "a");
  depend("solo");
  // Plans afresh on each call, so the checksum reflects the files as they stand at that moment. It
  // uses `EXPECT` because the fatal `ASSERT` macros do not compile in a function that returns a
  // value.
  auto checksum = [&]() {
    auto planned = plan();
    EXPECT_TRUE(planned) << planned.error().message();
    EXPECT_EQ(planned->items.size(), 1u);
    const PlannedItem& item = planned->items.begin()->second;
    // The package root is itself the skill's folder, so project files lie among the skill's files.
    // The flag marks the item as hashed without them.
    EXPECT_TRUE(item.exclude_reserved);
    EXPECT_EQ(item.staged_path, package_root("solo"));
    return item.source_checksum;
  };
  std::string before = checksum();
  // The manifest, the ignore file and the Git folder lie beside `SKILL.md` but must not count as
  // skill content; otherwise a commit alone would make the skill look changed.
  write("solo", "kivo.toml", "[package]\nname = \"solo\"\nversion = \"1.0.0\"\n");
  write("solo", ".gitignore", "x\n");
  write("solo", ".git/HEAD", "ref: refs/heads/main\n");
  write("solo", ".git/objects/ab/cd", "blob");
  EXPECT_EQ(checksum(), before);
  // The counter-check: an ordinary file still changes the checksum, so the equality above does not
  // come from a hash that ignores too much.
  write("solo", "notes/a.txt", "changed");
  EXPECT_NE(checksum(), before);
}

TEST_F(TargetPlanTest, OnlyExportedHooksForTheProjectsTargetsAreInstalled) {
  effective.settings.targets = std::vector<std::string>{".claude", ".agents"};
  // The hook names `.claude` and `.cursor`, the project `.claude` and `.agents`. Just the target
  // in both lists gets a copy, hence the single destination `hooks/claude/h`.
  const std::string targets = "[targets.\".claude\"]\n[targets.\".cursor\"]\n";
  write("acme", "hooks/h/hook.toml", "visibility = \"exported\"\n" + targets);
  write("acme", "hooks/h/run.sh", "#!/bin/sh\n");
  // The visibility must match `exported` exactly. The capitalised value is not accepted, and
  // `plain`, which states no visibility, is not installed either.
  write("acme", "hooks/capital/hook.toml", "visibility = \"Exported\"\n" + targets);
  write("acme", "hooks/local/hook.toml", "visibility = \"local\"\n" + targets);
  write("acme", "hooks/plain/hook.toml", targets);
  depend("acme");
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(dests(*planned), std::vector<std::string>{"hooks/claude/h"});
  const PlannedItem& hook = *planned->items.find("hooks/claude/h");
  // The name carries the target while the staged path does not, since a hook folder in the package
  // can serve several targets.
  EXPECT_EQ(hook.name, "h@claude");
  EXPECT_EQ(hook.kind, ItemKind::Hook);
  EXPECT_EQ(hook.staged_path, package_root("acme") / "hooks/h");
  EXPECT_EQ(hook.source_checksum, hash::hash_dir(package_root("acme") / "hooks/h", {}).value());
}

TEST_F(TargetPlanTest, AHookOnTheRemovedSchemaStopsThePlanWithItsNotice) {
  write("acme", "hooks/legacy/hook.toml", "events = [\"PreToolUse\"]\n");
  // The filter asks for skills alone and the plan still fails, so the hook's schema is checked
  // whether or not the hook would be selected.
  depend("acme", DependencyFilter{DependencyFilter::OnlySkills{}});
  auto planned = plan();
  ASSERT_FALSE(planned);
  EXPECT_NE(planned.error().message().find("source package `acme` version `unknown`"), std::string::npos)
      << planned.error().message();
  EXPECT_NE(planned.error().message().find("suggested: `kivo upgrade acme --bump` or `kivo remove acme`"),
            std::string::npos);
}

TEST_F(TargetPlanTest, ARealPluginFolderPlansItsAgents) {
  copy_real_plugin("qa");
  // An exclusion works with the bare name and with the file name: `debugger` and
  // `code-reviewer.md` both drop their agent.
  depend("qa", DependencyFilter{DependencyFilter::Exclude{{"debugger", "code-reviewer.md"}}});
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  // A lower bound keeps the loop below from passing on a nearly empty plan.
  EXPECT_GT(planned->items.size(), 5u);
  EXPECT_TRUE(planned->items.contains("agents/architect-reviewer.md"));
  EXPECT_FALSE(planned->items.contains("agents/debugger.md"));
  EXPECT_FALSE(planned->items.contains("agents/code-reviewer.md"));
  for (const auto& [dest, item] : planned->items) {
    EXPECT_EQ(item.kind, ItemKind::Agent);
    EXPECT_EQ(dest, "agents/" + item.name + ".md");
    // In this plugin the agent files lie directly in the package root, yet their destinations are
    // under `agents/`.
    EXPECT_EQ(item.staged_path, package_root("qa") / (item.name + ".md"));
  }
}

TEST(HookPathsTest, DestinationsAndTheirInverse) {
  EXPECT_EQ(target::hook_destination(".claude", "fmt").value().str(), "hooks/claude/fmt");
  // Leading dots are stripped however many there are, so `..pi` becomes the plain segment `pi` and
  // does not climb to a parent folder.
  EXPECT_EQ(target::hook_destination("..pi", "fmt").value().str(), "hooks/pi/fmt");
  // None of these leaves exactly one segment between `hooks` and the hook's name. `sub/dir`, for
  // example, would give `hooks/sub/dir/fmt`, which has one segment too many.
  for (const char* target_dir : {".", "sub/dir", ".a/.."}) {
    SCOPED_TRACE(target_dir);
    auto refused = target::hook_destination(target_dir, "fmt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error::exit_code_class(refused.error()), 2);
  }
  EXPECT_EQ(target::hook_destination("sub/dir", "fmt").error().message(),
            "config error: invalid config: target `sub/dir` cannot receive hook `fmt`: `hooks/sub/dir/fmt` is not a "
            "destination hooks/<target>/<hook>");

  using Pair = std::pair<std::string, std::string>;
  // The inverse returns the target and the hook's path without it: `hooks/claude/x` splits into
  // `claude` and `hooks/x`. It takes exactly three segments starting with `hooks` and gives an
  // empty result for other shapes.
  EXPECT_EQ(target::hook_dir("hooks/claude/x"), (Pair{"claude", "hooks/x"}));
  EXPECT_EQ(target::hook_dir("hooks/x"), std::nullopt);
  EXPECT_EQ(target::hook_dir("hooks/a/b/c"), std::nullopt);
  EXPECT_EQ(target::hook_dir("skills/claude/x"), std::nullopt);
  EXPECT_EQ(target::hook_dir("hooks"), std::nullopt);
}

// The text itself is compared, with one trailing slash allowed. `./.` and the empty text could
// also stand for the current folder in a path library, but they do not pass here.
TEST(IsCurrentDirTest, OnlyALoneDot) {
  EXPECT_TRUE(is_current_dir("."));
  EXPECT_TRUE(is_current_dir("./"));
  EXPECT_FALSE(is_current_dir(""));
  EXPECT_FALSE(is_current_dir("./."));
  EXPECT_FALSE(is_current_dir("a"));
  EXPECT_FALSE(is_current_dir("a/."));
  EXPECT_FALSE(is_current_dir("/"));
}

}  // namespace
}  // namespace kivo::sync::testing
