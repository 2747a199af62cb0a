/*
 * Checks the two ways a lock follows from a previous lock and a list of applied actions.
 * build_from_actions() makes a new lock from the resolved packages and fails on missing or blank
 * checksums, while merge_applied_outputs() edits a copy of the previous lock without seeing the
 * packages. with_applied_outputs() does such a merge, then records the copies made in the targets,
 * and gives no lock when nothing changed. Most tests start from the lock of previous_lock() and
 * the packages of graph(), whose differing versions and checksums show where each value in a
 * result came from.
 */
#include "lock/rebuild.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lock/load.hpp"
#include "lock/output_index.hpp"
#include "lock/record_outputs.hpp"
#include "lock/write.hpp"
#include "support/temp_dir.hpp"
#include "unit/lock/lock_builders.hpp"

namespace kivo::lock::testing {
namespace {

using types::ItemKind;
using Kind = AppliedActionKind;

// Expected items use these two for actions that name no checksums, so they have to equal the
// defaults that applied() fills in.
constexpr const char* k_src = "sha256:src";
constexpr const char* k_new = "sha256:new";

// Covers the three states a destination can have across roots: the canonical output in .kivo, an
// installed harness copy and a tombstone. The canonical one has to stay first, since a test below
// erases the first output to get the copies alone.
LockedItemV2 coder_item() {
  return locked("pkg", ItemKind::Agent, "v1.0.0", "sha256:s-coder",
                {installed(".kivo", "agents/coder.md", "k-coder"), installed(".claude", "agents/coder.md", "c-coder"),
                 tombstone(".codex", "agents/coder.md")});
}

// The two destinations differ, hooks/claude/fmt in .kivo and hooks/fmt in .claude, so the copy
// cannot be found by the canonical destination.
LockedItemV2 fmt_item() {
  return locked("pkg", ItemKind::Hook, "v1.0.0", "sha256:s-fmt",
                {installed(".kivo", "hooks/claude/fmt", "k-fmt"), installed(".claude", "hooks/fmt", "c-fmt")});
}

// The lock a sync starts from.
LockFile previous_lock() {
  LockFile lock;
  // The tag and commit are older than those in graph(), so a result with v1.0.0 took its data from
  // here.
  lock.dependencies.insert_or_assign("pkg", git_source("github.com/acme/pkg", "v1.0.0", "0ld"));
  lock.items.insert_or_assign("agent/coder", coder_item());
  // Its canonical output recorded twice.
  lock.items.insert_or_assign(
      "skill/lint", locked("pkg", ItemKind::Skill, "v1.0.0", "sha256:s-lint",
                           {installed(".kivo", "skills/lint", "k-lint"), installed(".claude", "skills/lint", "c-lint"),
                            installed(".kivo", "skills/lint", "k-lint-old")}));
  // An item without harness copies: removing its canonical output leaves it empty, which makes the
  // whole item go.
  lock.items.insert_or_assign("agent/solo", locked("pkg", ItemKind::Agent, "v1.0.0", "sha256:s-solo",
                                                   {installed(".kivo", "agents/solo.md", "k-solo")}));
  lock.items.insert_or_assign("hook/fmt@claude", fmt_item());
  // With only a tombstone, this item cannot be the installed owner of its destination.
  lock.items.insert_or_assign("agent/stale", locked("pkg", ItemKind::Agent, std::nullopt, "sha256:s-stale",
                                                    {tombstone(".kivo", "agents/stale.md")}));
  // Whitespace counts as a blank checksum. This item has a blank source checksum and agent/hollow
  // a blank installed one, so each triggers its own message when a rebuild copies it.
  lock.items.insert_or_assign("agent/blank", locked("pkg", ItemKind::Agent, std::nullopt, " \t",
                                                    {installed(".kivo", "agents/blank.md", "k-blank")}));
  lock.items.insert_or_assign("agent/hollow", locked("pkg", ItemKind::Agent, std::nullopt, "sha256:s-hollow",
                                                     {installed(".kivo", "agents/hollow.md", "  ")}));
  return lock;
}

// pkg has moved on to v1.2.0, and local has a subpath but no version, so items from local are
// expected without one.
std::vector<GraphPackage> graph() {
  return {git_package("pkg", "github.com/acme/pkg", "v1.2.0", "c0ffee"),
          path_package("local", "/work/local", "sub/dir")};
}

// The dependencies `graph()` gives, in key order.
types::OrderedMap<LockedSource> graph_dependencies() {
  LockedSource local = path_source("/work/local");
  local.subpath = *types::SourceSubpath::create("sub/dir");
  return {{"local", local}, {"pkg", git_source("github.com/acme/pkg", "v1.2.0", "c0ffee")}};
}

// Wraps expected items in the dependencies that a rebuild takes from graph(), whatever the actions
// are. The previous lock's dependencies play no part.
LockFile with_items(types::OrderedMap<LockedItemV2> items) {
  LockFile lock;
  lock.dependencies = graph_dependencies();
  lock.items = std::move(items);
  return lock;
}

// Each case compares the complete lock, so an extra item, output or dependency fails it as surely
// as a missing one.
TEST(LockRebuildTest, BuildFromActionsCases) {
  struct Case {
    const char* name;
    std::vector<AppliedAction> actions;
    LockFile expected;
  };
  LockFile with_self = with_items({{"agent/mine", locked("_self", ItemKind::Agent, std::nullopt, k_src,
                                                         {installed(".kivo", "agents/mine.md", k_new)})}});
  // "_self" is put in before the others because it sorts ahead of "local" and "pkg".
  with_self.dependencies = {{"_self", path_source(".")}};
  for (const auto& [name, source] : graph_dependencies()) {
    with_self.dependencies.insert_or_assign(name, source);
  }
  LockedItemV2 coder_copies = coder_item();
  // Drops the .kivo output, which coder_item() lists first, and leaves the .claude copy and the
  // .codex tombstone.
  coder_copies.outputs.erase(coder_copies.outputs.begin());
  // Its content unchanged, a skipped item stems from the resolved version.
  LockedItemV2 coder_resolved = coder_item();
  coder_resolved.version = "v1.2.0";
  coder_copies.version = "v1.2.0";

  // Versions show how an item was found. A skip that finds its own key moves the item from v1.0.0
  // to v1.2.0, whereas "fmt" is found only through its destination and keeps v1.0.0, as does the
  // item kept local under "renamed". A write takes the tag of its source's package, so "other" and
  // the empty source give none. For "lint", both old .kivo records give way to one with the new
  // checksum, while the .claude copy stays.
  const Case cases[] = {
      {"no actions: the resolved packages only", {}, with_items({})},
      {"a skip keeps outputs and tombstones, and names the resolved version",
       {applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md")},
       with_items({{"agent/coder", coder_resolved}})},
      {"an overwrite puts the canonical output first, once",
       {applied(Kind::Overwrite, ItemKind::Skill, "lint", "skills/lint")},
       with_items({{"skill/lint", locked("pkg", ItemKind::Skill, "v1.2.0", k_src,
                                         {installed(".kivo", "skills/lint", k_new),
                                          installed(".claude", "skills/lint", "c-lint")})}})},
      {"an overwrite of an item with only its canonical output",
       {applied(Kind::Overwrite, ItemKind::Agent, "solo", "agents/solo.md")},
       with_items({{"agent/solo",
                    locked("pkg", ItemKind::Agent, "v1.2.0", k_src, {installed(".kivo", "agents/solo.md", k_new)})}})},
      {"a new key takes over another key's copies",
       {applied(Kind::Install, ItemKind::Agent, "coder2", "agents/coder.md")},
       with_items({{"agent/coder2", locked("pkg", ItemKind::Agent, "v1.2.0", k_src,
                                           {installed(".kivo", "agents/coder.md", k_new),
                                            installed(".claude", "agents/coder.md", "c-coder"),
                                            tombstone(".codex", "agents/coder.md")})}})},
      {"the graph's tag as version; none without a known source",
       {applied(Kind::Install, ItemKind::Agent, "c", "agents/c.md", ""),
        applied(Kind::Install, ItemKind::Agent, "b", "agents/b.md", "other"),
        applied(Kind::Install, ItemKind::Agent, "a", "agents/a.md", "pkg"),
        applied(Kind::Install, ItemKind::Agent, "p", "agents/p.md", "local")},
       with_items(
           {{"agent/a", locked("pkg", ItemKind::Agent, "v1.2.0", k_src, {installed(".kivo", "agents/a.md", k_new)})},
            {"agent/b",
             locked("other", ItemKind::Agent, std::nullopt, k_src, {installed(".kivo", "agents/b.md", k_new)})},
            {"agent/c", locked("", ItemKind::Agent, std::nullopt, k_src, {installed(".kivo", "agents/c.md", k_new)})},
            {"agent/p",
             locked("local", ItemKind::Agent, std::nullopt, k_src, {installed(".kivo", "agents/p.md", k_new)})}})},
      {"an item of the project itself adds \"_self\"",
       {applied(Kind::Install, ItemKind::Agent, "mine", "agents/mine.md", "_self")},
       with_self},
      {"a remove drops an item left without outputs",
       {applied(Kind::Skip, ItemKind::Agent, "solo", "agents/solo.md"),
        applied(Kind::Remove, ItemKind::Agent, "solo", "agents/solo.md")},
       with_items({})},
      {"a remove of the canonical output keeps the harness copies",
       {applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md"),
        applied(Kind::Remove, ItemKind::Agent, "coder", "agents\\coder.md")},
       with_items({{"agent/coder", coder_copies}})},
      {"kept local under a key the previous lock lacks: the owner, keyed by destination",
       {applied(Kind::KeepLocal, ItemKind::Agent, "renamed", "agents/coder.md")},
       with_items({{"agent/coder", coder_item()}})},
      {"a hook found through its destination is keyed by name and scope",
       {applied(Kind::Skip, ItemKind::Hook, "fmt", "hooks/claude/fmt")},
       with_items({{"hook/fmt@claude", fmt_item()}})},
      {"a destination whose owner is a tombstone adds nothing",
       {applied(Kind::Skip, ItemKind::Agent, "gone", "agents/stale.md")},
       with_items({})},
      {"destinations that make no path add nothing",
       {applied(Kind::Install, ItemKind::Agent, "x", ""), applied(Kind::Install, ItemKind::Agent, "y", "../y.md")},
       with_items({})},
  };
  // Shared by all cases, because a rebuild only reads the previous lock.
  const LockFile previous = previous_lock();
  for (const Case& c : cases) {
    // The last argument holds the config entries for the new lock; none are needed here.
    Result<LockFile> built = build_from_actions(graph(), c.actions, previous, {});
    ASSERT_TRUE(built) << c.name << ": " << built.error().message();
    EXPECT_EQ(*built, c.expected) << c.name << "\n" << shown(*built);
  }
}

// The config entries come from the last argument alone.
TEST(LockRebuildTest, BuildFromActionsKeepsConfigEntriesAndStartsWithoutAliases) {
  LockFile previous = previous_lock();
  // This entry must not reach the result: the comparison below expects exactly the entries passed
  // in.
  previous.config_entries[".claude"]["mcp:old"] = ConfigEntryRecord{};
  ConfigEntries entries;
  entries[".codex"]["hook:fmt:0"] = ConfigEntryRecord{"[1]"};
  Result<LockFile> built = build_from_actions(graph(), {}, previous, entries);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->config_entries, entries);
  EXPECT_TRUE(built->dependency_model_aliases.empty());
  EXPECT_EQ(built->version, 3u);
}

// A rebuild refuses as a whole: one faulty action gives an error and no lock, even when valid
// writes come before it.
TEST(LockRebuildTest, BuildFromActionsRefusals) {
  // std::nullopt stands for a checksum the action does not have, a blank string for one that is
  // present but empty. The two lead to different messages.
  auto write = [](const char* dest, std::optional<std::string> source_checksum,
                  std::optional<std::string> installed_checksum) {
    return applied(Kind::Install, ItemKind::Agent, "x", dest, "pkg", std::move(source_checksum),
                   std::move(installed_checksum));
  };
  struct Case {
    std::vector<AppliedAction> actions;
    const char* message;
  };
  const Case cases[] = {
      {{write("agents/a.md", k_src, std::nullopt)}, "missing checksum for write-producing action on agents/a.md"},
      {{write("agents/a.md", k_src, " ")}, "empty installed_checksum for agents/a.md"},
      {{write("agents/a.md", std::nullopt, k_new)},
       "missing source checksum for write-producing action on agents/a.md"},
      {{write("agents/a.md", "\n", k_new)}, "empty source_checksum for agents/a.md"},
      // The first faulty write decides, and within it the first fault.
      {{applied(Kind::Skip, ItemKind::Agent, "q", "agents/q.md", "pkg", std::nullopt, std::nullopt),
        write("agents/ok.md", k_src, k_new), write("agents/b.md", "  ", std::nullopt), write("agents/c.md", k_src, "")},
       "missing checksum for write-producing action on agents/b.md"},
      // Blank checksums copied from the previous lock fail the final check.
      {{applied(Kind::Skip, ItemKind::Agent, "blank", "agents/blank.md")}, "empty source_checksum for agents/blank.md"},
      {{applied(Kind::KeepLocal, ItemKind::Agent, "hollow", "agents/hollow.md")},
       "empty installed_checksum for agents/hollow.md"},
  };
  const LockFile previous = previous_lock();
  for (const Case& c : cases) {
    Result<LockFile> built = build_from_actions(graph(), c.actions, previous, {});
    ASSERT_FALSE(built) << c.message;
    EXPECT_EQ(corrupt_message(built.error()), c.message);
  }

  // The packages are checked even without actions: a subpath that climbs out of its root fails the
  // rebuild, and the message names the dependency.
  std::vector<GraphPackage> bad_subpath = {path_package("odd", "/work/odd", "../up")};
  Result<LockFile> refused = build_from_actions(bad_subpath, {}, LockFile::empty(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(corrupt_message(refused.error()),
            "invalid subpath for dependency `odd`: subpath cannot escape package root: ../up");
}

// One row of the table of differences between the rebuild and the preview:
// both run on the same previous lock and actions.
TEST(LockRebuildTest, BuildAndMergeDifferOnTheSameInputs) {
  struct Case {
    const char* name;
    std::vector<AppliedAction> actions;
    // Changes the previous lock before either function runs, so both still see the same input.
    std::function<void(LockFile&)> adjust_previous;
    // Empty: the rebuild fails.
    std::optional<std::vector<std::string>> build_keys;
    // Compared in order as well. The preview keeps the previous lock's order and appends new keys,
    // whereas the rebuild sorts its keys.
    std::vector<std::string> merge_keys;
    // Checks on the two results beyond their keys.
    std::function<void(const LockFile* built, const LockFile& merged)> check;
  };
  auto keys = [](const LockFile& lock) {
    std::vector<std::string> out;
    for (const auto& [key, item] : lock.items) {
      out.push_back(key);
    }
    return out;
  };
  auto nothing = [](LockFile&) {};
  // Has to follow the insertion order of previous_lock(), which is not alphabetical.
  const std::vector<std::string> all_previous = {"agent/coder", "skill/lint",  "agent/solo",  "hook/fmt@claude",
                                                 "agent/stale", "agent/blank", "agent/hollow"};
  // Gives the previous keys less the dropped ones, with new keys at the end. Dropping agent/coder
  // and appending agent/coder2 yields a list from skill/lint to agent/hollow, then agent/coder2.
  auto without = [&](std::vector<std::string> drop, std::vector<std::string> append = {}) {
    std::vector<std::string> out;
    for (const std::string& key : all_previous) {
      if (std::find(drop.begin(), drop.end(), key) == drop.end()) {
        out.push_back(key);
      }
    }
    out.insert(out.end(), append.begin(), append.end());
    return out;
  };

  const Case cases[] = {
      {"items no action names: dropped, kept",
       {applied(Kind::Skip, ItemKind::Agent, "solo", "agents/solo.md")},
       nothing,
       std::vector<std::string>{"agent/solo"},
       all_previous,
       [](const LockFile* built, const LockFile& merged) {
         // The rebuild takes over what graph() resolved, v1.2.0 and its commit for pkg.
         EXPECT_EQ(built->dependencies, graph_dependencies());
         EXPECT_EQ(merged.dependencies, previous_lock().dependencies) << "the preview keeps the dependencies";
       }},
      {"a write without checksum: refused, passed over",
       {applied(Kind::Overwrite, ItemKind::Agent, "solo", "agents/solo.md", "pkg", k_src, std::nullopt)},
       nothing,
       std::nullopt,
       all_previous,
       [](const LockFile*, const LockFile& merged) { EXPECT_EQ(merged, previous_lock()); }},
      {"a written item's version: the graph's tag, none",
       {applied(Kind::Overwrite, ItemKind::Agent, "solo", "agents/solo.md")},
       nothing,
       std::vector<std::string>{"agent/solo"},
       all_previous,
       [](const LockFile* built, const LockFile& merged) {
         EXPECT_EQ(built->items.find("agent/solo")->version, "v1.2.0");
         // The merge is not given the packages, so it has no tag for an item it writes and drops
         // the old v1.0.0 as well.
         EXPECT_EQ(merged.items.find("agent/solo")->version, std::nullopt);
         EXPECT_EQ(merged.items.find("agent/solo")->outputs,
                   (std::vector<OutputRecord>{installed(".kivo", "agents/solo.md", k_new)}));
       }},
      {"kept local after a write of the key: the previous item, the written one",
       {applied(Kind::Overwrite, ItemKind::Agent, "solo", "agents/solo.md"),
        applied(Kind::KeepLocal, ItemKind::Agent, "solo", "agents/solo.md")},
       nothing,
       std::vector<std::string>{"agent/solo"},
       all_previous,
       [](const LockFile* built, const LockFile& merged) {
         // Keeping local makes the rebuild return to the previous item, undoing the earlier write,
         // while the merge leaves the written item in place.
         EXPECT_EQ(*built->items.find("agent/solo"), *previous_lock().items.find("agent/solo"));
         EXPECT_EQ(merged.items.find("agent/solo")->source_checksum, k_src);
       }},
      {"a skip after a write of the key: the previous item in both, the rebuild's at the resolved version",
       {applied(Kind::Overwrite, ItemKind::Agent, "solo", "agents/solo.md"),
        applied(Kind::Skip, ItemKind::Agent, "solo", "agents/solo.md")},
       nothing,
       std::vector<std::string>{"agent/solo"},
       all_previous,
       [](const LockFile* built, const LockFile& merged) {
         // Apart from the version the two results agree: the skip brings the previous item back in
         // both, with k-solo as its checksum.
         LockedItemV2 resolved = *previous_lock().items.find("agent/solo");
         resolved.version = "v1.2.0";
         EXPECT_EQ(*built->items.find("agent/solo"), resolved);
         EXPECT_EQ(*merged.items.find("agent/solo"), *previous_lock().items.find("agent/solo"));
       }},
      {"kept local under an unknown key: the owner with its copies, the canonical output only",
       {applied(Kind::KeepLocal, ItemKind::Agent, "renamed", "agents/coder.md")},
       [](LockFile& lock) {
         // With the item moved to agent/coder-old, the previous lock has neither agent/renamed nor
         // agent/coder. The expected key agent/coder can then come only from the destination
         // agents/coder.md.
         lock.items.erase("agent/coder");
         lock.items.insert_or_assign("agent/coder-old", coder_item());
       },
       std::vector<std::string>{"agent/coder"},
       {"skill/lint", "agent/solo", "hook/fmt@claude", "agent/stale", "agent/blank", "agent/hollow", "agent/coder-old",
        "agent/coder"},
       [](const LockFile* built, const LockFile& merged) {
         EXPECT_EQ(*built->items.find("agent/coder"), coder_item());
         // The merge adds agent/coder beside agent/coder-old and gives it the .kivo output alone.
         // The copies stay with the old key.
         EXPECT_EQ(merged.items.find("agent/coder")->outputs,
                   (std::vector<OutputRecord>{installed(".kivo", "agents/coder.md", "k-coder")}));
         EXPECT_EQ(merged.items.find("agent/coder")->version, "v1.0.0");
       }},
      {"a written key that takes a destination over: the other key left out, removed",
       {applied(Kind::Install, ItemKind::Agent, "coder2", "agents/coder.md")},
       nothing,
       std::vector<std::string>{"agent/coder2"},
       without({"agent/coder"}, {"agent/coder2"}),
       [](const LockFile* built, const LockFile& merged) {
         // Both hand the .claude copy and the .codex tombstone to the new key. In the merge that
         // leaves agent/coder without outputs, so its key disappears.
         EXPECT_EQ(built->items.find("agent/coder2")->outputs, merged.items.find("agent/coder2")->outputs);
       }},
      {"remove actions drop empty items in both",
       {applied(Kind::Skip, ItemKind::Agent, "solo", "agents/solo.md"),
        applied(Kind::Remove, ItemKind::Agent, "solo", "agents/solo.md")},
       nothing,
       std::vector<std::string>{},
       without({"agent/solo"}),
       nullptr},
      {"\"_self\" and sorting: added and sorted, neither",
       {applied(Kind::Install, ItemKind::Agent, "mine", "agents/mine.md", "_self"),
        applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md")},
       nothing,
       std::vector<std::string>{"agent/coder", "agent/mine"},
       without({}, {"agent/mine"}),
       [](const LockFile* built, const LockFile& merged) {
         // Only the rebuild adds the project itself as a dependency; the merge never touches the
         // dependencies.
         EXPECT_TRUE(built->dependencies.contains("_self"));
         EXPECT_FALSE(merged.dependencies.contains("_self"));
       }},
      {"blank checksums of copied items: refused, kept",
       {applied(Kind::Skip, ItemKind::Agent, "blank", "agents/blank.md")},
       nothing,
       std::nullopt,
       all_previous,
       nullptr},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since adjust_previous may change it.
    LockFile previous = previous_lock();
    c.adjust_previous(previous);
    Result<LockFile> built = build_from_actions(graph(), c.actions, previous, {});
    // The merge edits its first argument in place and reads the old state from the second, so it
    // has to start as a copy of the previous lock.
    LockFile merged = previous;
    merge_applied_outputs(merged, previous, c.actions);
    // Holds in one direction only: a "no change" answer promises that the merge leaves the lock
    // equal, while a "change" answer is not checked against the result.
    if (!applied_outputs_change(previous, c.actions)) {
      EXPECT_EQ(merged, previous) << c.name;
    }
    if (c.build_keys) {
      ASSERT_TRUE(built) << c.name << ": " << built.error().message();
      EXPECT_EQ(keys(*built), *c.build_keys) << c.name;
    } else {
      EXPECT_FALSE(built) << c.name;
    }
    EXPECT_EQ(keys(merged), c.merge_keys) << c.name;
    if (c.check) {
      // The rebuild is passed as a null pointer when it failed, so a check for a refused case may
      // look at the merged lock only.
      c.check(built ? &*built : nullptr, merged);
    }
  }
}

// Follows one existing and one new item through both steps, the merge of the actions and then the
// recording of the copies in .claude.
TEST(LockRebuildTest, PreviewMergesActionsThenRecordsTargetCopies) {
  const LockFile previous = previous_lock();
  const std::vector<AppliedAction> actions = {applied(Kind::Overwrite, ItemKind::Agent, "solo", "agents/solo.md"),
                                              applied(Kind::Install, ItemKind::Skill, "fresh", "skills/fresh")};
  TargetSyncOutcome claude;
  claude.target = ".claude";
  // Each entry pairs a destination with the checksum of the copy in .claude. Both destinations
  // match an item that the actions have just written.
  claude.outputs = {{"agents/solo.md", "c-solo"}, {"skills/fresh", "c-fresh"}};
  const std::vector<TargetSyncOutcome> outcomes = {claude};
  // From here on the variable hides the applied() builder, so the actions have to be built before
  // it.
  std::optional<LockFile> applied = with_applied_outputs(previous, actions, outcomes);
  ASSERT_TRUE(applied);
  const LockFile& preview = *applied;
  // The preview is a separate lock; the one passed in stays as it was.
  EXPECT_EQ(previous, previous_lock());

  LockFile expected = previous_lock();
  // Replacing an existing key keeps its place in the lock, and the new skill goes to the end. In
  // both items the .claude copy is expected ahead of the .kivo output.
  expected.items.insert_or_assign("agent/solo", locked("pkg", ItemKind::Agent, std::nullopt, k_src,
                                                       {installed(".claude", "agents/solo.md", "c-solo"),
                                                        installed(".kivo", "agents/solo.md", k_new)}));
  expected.items.insert_or_assign("skill/fresh", locked("pkg", ItemKind::Skill, std::nullopt, k_src,
                                                        {installed(".claude", "skills/fresh", "c-fresh"),
                                                         installed(".kivo", "skills/fresh", k_new)}));
  EXPECT_EQ(preview, expected) << shown(preview);
}

TEST(LockRebuildTest, PreviewOfASyncThatChangedNothingIsNoCopy) {
  const LockFile previous = previous_lock();
  TargetSyncOutcome claude;
  claude.target = ".claude";
  // These are the checksums previous_lock() already records for the two copies, so recording them
  // again alters nothing.
  claude.outputs = {{"agents/coder.md", "c-coder"}, {"skills/lint", "c-lint"}};
  const std::vector<TargetSyncOutcome> recorded = {claude};
  const std::vector<AppliedAction> skips = {applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md"),
                                            applied(Kind::KeepLocal, ItemKind::Skill, "lint", "skills/lint")};
  // No value means the previous lock can be used as it is. Skipped and kept items count as
  // unchanged when the previous lock has their keys, even lint with its repeated canonical record.
  EXPECT_FALSE(with_applied_outputs(previous, skips, recorded));

  // Each of these changes the preview, so it is a copy again.
  TargetSyncOutcome edited = claude;
  // One differing checksum in a target is enough, even with the same actions.
  edited.outputs[0].checksum = "c-coder-2";
  const std::vector<TargetSyncOutcome> rewritten = {edited};
  EXPECT_TRUE(with_applied_outputs(previous, skips, rewritten));
  std::vector<AppliedAction> unknown = skips;
  // Neither the key nor the destination is in the previous lock, and a skip of such an item
  // already counts as a change.
  unknown.push_back(applied(Kind::Skip, ItemKind::Agent, "new", "agents/new.md"));
  EXPECT_TRUE(with_applied_outputs(previous, unknown, recorded));
  // Removes the only output of agent/solo, so the item itself drops out of the preview.
  const std::vector<AppliedAction> removal = {applied(Kind::Remove, ItemKind::Agent, "solo", "agents/solo.md")};
  EXPECT_TRUE(with_applied_outputs(previous, removal, recorded));
}

}  // namespace
}  // namespace kivo::lock::testing
