/*
 * Exercises how the results of a target sync end up in a lock: copies and native outputs are
 * matched to an owning item, added, updated or removed, and items left without outputs are
 * dropped. The tests share one builder that returns a fresh lock on each call, so a test lets the
 * code under test change one lock, edits a second by hand, and compares the two whole. That way an
 * unwanted change to another item fails the test too. Smaller tables check the comparison of a
 * native output with its record and the item key derived from a destination path.
 */
#include "lock/record_outputs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/lock/lock_builders.hpp"

namespace kivo::lock::testing {
namespace {

using types::ItemKind;

// Each item stands for one ownership situation, and several tests index into the output lists, so
// the order within a list matters as much as its content. A new item or output here changes the
// expected results of most tests below.
LockFile recording_lock() {
  LockFile lock;
  lock.items.insert_or_assign("skill/s",
                              locked("pkg", ItemKind::Skill, "v1", "s-s", {installed(".kivo", "skills/s", "k-s")}));
  // The tombstone sits at index 1, behind the `.kivo` output, although `.claude` sorts first.
  // Cases that update it in place rely on this unsorted order staying as it is, while cases that
  // add an output expect the whole list sorted.
  lock.items.insert_or_assign("agent/a",
                              locked("pkg", ItemKind::Agent, "v1", "s-a",
                                     {installed(".kivo", "agents/a.md", "k-a"), tombstone(".claude", "agents/a.md")}));
  // The canonical path carries the target as a middle segment, hooks/codex/fmt, while the copy
  // inside `.codex` is just hooks/fmt. Matching the two means putting that segment back.
  lock.items.insert_or_assign(
      "hook/fmt@codex", locked("pkg", ItemKind::Hook, "v1", "s-fmt", {installed(".kivo", "hooks/codex/fmt", "k-fmt")}));
  // Both own (.claude, agents/shared.md): the first through the copy, the
  // second through its canonical output.
  lock.items.insert_or_assign(
      "agent/first", locked("pkg", ItemKind::Agent, "v1", "s-1", {installed(".claude", "agents/shared.md", "c-1")}));
  lock.items.insert_or_assign(
      "agent/second", locked("pkg", ItemKind::Agent, "v1", "s-2", {installed(".kivo", "agents/shared.md", "k-2")}));
  // Has a single output and no canonical one, so removing that copy leaves the item empty.
  lock.items.insert_or_assign(
      "agent/solo", locked("pkg", ItemKind::Agent, "v1", "s-solo", {installed(".claude", "agents/solo.md", "c-solo")}));
  return lock;
}

// Leaving out `removed` gives an outcome that records copies and removes nothing.
TargetSyncOutcome outcome(std::string target, std::vector<types::TargetOutput> outputs,
                          std::vector<std::string> removed = {}) {
  TargetSyncOutcome result;
  result.target = std::move(target);
  result.outputs = std::move(outputs);
  result.removed_paths = std::move(removed);
  return result;
}

// Returns a reference into the lock, so tests can edit or replace an item's outputs directly. The
// key must name an item that is already there.
std::vector<OutputRecord>& outputs_of(LockFile& lock, const char* key) { return lock.items.find(key)->outputs; }

// Each case feeds its outcomes to one fresh lock and applies `expect` to another. An empty
// `expect` therefore says that the outcomes must leave the lock exactly as it was.
TEST(LockRecordOutputsTest, RecordTargetOutputsCases) {
  struct Case {
    const char* name;
    std::vector<TargetSyncOutcome> outcomes;
    std::function<void(LockFile&)> expect;  // applied to `recording_lock()`
  };
  const Case cases[] = {
      {"a copy sorts before its canonical output (.claude < .kivo)",
       {outcome(".claude", {{"skills/s", "c-s"}})},
       [](LockFile& lock) {
         outputs_of(lock, "skill/s") = {installed(".claude", "skills/s", "c-s"), installed(".kivo", "skills/s", "k-s")};
       }},
      {"the same copy twice keeps the second checksum",
       {outcome(".claude", {{"skills/s", "c-old"}}), outcome(".claude", {{"skills/s", "c-s"}})},
       [](LockFile& lock) {
         // Outcomes are applied in order: the first adds the copy with c-old, the second finds the
         // same root and path and replaces the checksum. One `.claude` entry remains, not two.
         outputs_of(lock, "skill/s") = {installed(".claude", "skills/s", "c-s"), installed(".kivo", "skills/s", "k-s")};
       }},
      {"a copy over a tombstone makes it installed, in place, with backslashes read as '/'",
       {outcome(".claude", {{"agents\\a.md", "c-a"}})},
       [](LockFile& lock) { outputs_of(lock, "agent/a")[1] = installed(".claude", "agents/a.md", "c-a"); }},
      {"a hook copy in .codex belongs to the hook whose canonical output is hooks/codex/...",
       {outcome(".codex", {{"hooks/fmt", "c-fmt"}})},
       [](LockFile& lock) {
         // For target `.codex`, hooks/fmt is looked up as hooks/codex/fmt, which this item has.
         // The same path under `.claude` would need hooks/claude/fmt, which no item has, so a
         // later case expects it to be left out.
         outputs_of(lock, "hook/fmt@codex") = {installed(".codex", "hooks/fmt", "c-fmt"),
                                               installed(".kivo", "hooks/codex/fmt", "k-fmt")};
       }},
      {"the first owner in map order takes the copy",
       {outcome(".claude", {{"agents/shared.md", "c-9"}})},
       [](LockFile& lock) { outputs_of(lock, "agent/first") = {installed(".claude", "agents/shared.md", "c-9")}; }},
      {"copies nobody owns, or at no valid path, are left out",
       {outcome(".claude", {{"agents/none.md", "c"}, {"hooks/fmt", "c"}, {"../x.md", "c"}, {"", "c"}})},
       [](LockFile&) {}},
      {"removing the last output drops the item; removals come before the outcome's copies",
       {outcome(".claude", {{"skills/s", "c-s"}}, {"agents/solo.md", "skills/s", "agents/a.md"})},
       [](LockFile& lock) {
         lock.items.erase("agent/solo");
         // A removal also takes out a tombstone for the pair, not just an installed copy. The
         // `.kivo` output at the same path stays, since the root differs.
         outputs_of(lock, "agent/a") = {installed(".kivo", "agents/a.md", "k-a")};
         // skills/s is both removed and copied in this outcome. If the copies went in first, the
         // removal would take the new one out again and leave just the `.kivo` output.
         outputs_of(lock, "skill/s") = {installed(".claude", "skills/s", "c-s"), installed(".kivo", "skills/s", "k-s")};
       }},
      {"a removal names its target root only", {outcome(".codex", {}, {"agents/solo.md"})}, [](LockFile&) {}},
      {"copies recorded as they are change nothing",
       {outcome(".claude", {{"agents/solo.md", "c-solo"}, {"agents/shared.md", "c-1"}}), outcome(".codex", {})},
       [](LockFile&) {}},
      {"a recorded copy with another checksum is recorded again",
       {outcome(".claude", {{"agents/solo.md", "c-solo"}, {"agents/shared.md", "c-2"}})},
       [](LockFile& lock) { outputs_of(lock, "agent/first") = {installed(".claude", "agents/shared.md", "c-2")}; }},
  };
  for (const Case& c : cases) {
    LockFile lock = recording_lock();
    record_target_outputs(lock, c.outcomes);
    LockFile expected = recording_lock();
    c.expect(expected);
    EXPECT_EQ(lock, expected) << c.name << "\n" << shown(lock);
    // The check without a copy agrees with the recording in every case.
    EXPECT_EQ(target_outputs_change(recording_lock(), c.outcomes), lock != recording_lock()) << c.name;
  }
}

TEST(LockRecordOutputsTest, ChecksWhatRecordingWouldChange) {
  // An accepted edit's upstream checksum goes when the copy is recorded again.
  LockFile accepted = recording_lock();
  // The checksum stays c-solo, so the upstream value is the single difference from what the
  // outcome would record.
  outputs_of(accepted, "agent/solo")[0].state.value =
      types::OutputState::Installed{"c-solo", std::string("c-upstream")};
  const std::vector<TargetSyncOutcome> same = {outcome(".claude", {{"agents/solo.md", "c-solo"}})};
  EXPECT_TRUE(target_outputs_change(accepted, same));
  EXPECT_FALSE(target_outputs_change(recording_lock(), same));
  // A removal that matches nothing still drops an item left without outputs.
  LockFile empty_item = recording_lock();
  // Leaves the item in the map with an empty list, a state that the recording below clears away.
  outputs_of(empty_item, "agent/solo").clear();
  const std::vector<TargetSyncOutcome> removal = {outcome(".codex", {}, {"agents/none.md"})};
  EXPECT_TRUE(target_outputs_change(empty_item, removal));
  LockFile recorded = empty_item;
  record_target_outputs(recorded, removal);
  EXPECT_NE(recorded, empty_item);
  // Here each item has outputs, so the unmatched removal has nothing to drop.
  EXPECT_FALSE(target_outputs_change(recording_lock(), removal));
}

// The outcome adds one copy and drops one item, so both kinds of change would show if they leaked
// into the input. The result must equal what recording in place gives.
TEST(LockRecordOutputsTest, WithTargetOutputsLeavesTheGivenLockAlone) {
  const LockFile lock = recording_lock();
  const std::vector<TargetSyncOutcome> outcomes = {outcome(".claude", {{"skills/s", "c-s"}}, {"agents/solo.md"})};
  LockFile copy = with_target_outputs(lock, outcomes);
  EXPECT_EQ(lock, recording_lock());
  LockFile in_place = recording_lock();
  record_target_outputs(in_place, outcomes);
  EXPECT_EQ(copy, in_place);
}

TEST(LockRecordOutputsTest, NativeOutputsNeedACanonicalOwner) {
  LockFile lock = recording_lock();
  // The records are handled in order. The third has no owner and stops the run, so the fourth,
  // which would fit "skill/s", is not applied, while the first two stay in the lock.
  const std::vector<NativeOutputRecord> records = {
      {"agents/a.md", ".codex", "agents/a.toml", "n-a"},
      {"agents/shared.md", ".cursor", "agents/shared.mdc", "n-s"},
      {"agents/missing.md", ".codex", "agents/missing.toml", "n-m"},
      {"skills/s", ".codex", "skills/s.toml", "n-s2"},
  };
  Result<void> recorded = record_native_outputs(lock, records);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(corrupt_message(recorded.error()),
            "native output `.codex/agents/missing.toml` has no canonical owner `agents/missing.md`");
  LockFile expected = recording_lock();
  // Adding `.codex` to this list sorts all of it, which moves the tombstone from the end to the
  // front: `.claude`, `.codex`, `.kivo`.
  outputs_of(expected, "agent/a") = {tombstone(".claude", "agents/a.md"), installed(".codex", "agents/a.toml", "n-a"),
                                     installed(".kivo", "agents/a.md", "k-a")};
  // "agent/first" records agents/shared.md only under .claude: not a canonical owner.
  outputs_of(expected, "agent/second") = {installed(".cursor", "agents/shared.mdc", "n-s"),
                                          installed(".kivo", "agents/shared.md", "k-2")};
  EXPECT_EQ(lock, expected) << "the records before the failing one stay\n" << shown(lock);

  // Recording again updates in place.
  ASSERT_TRUE(record_native_outputs(
      lock, std::vector<NativeOutputRecord>{{"agents/a.md", ".codex", "agents\\a.toml", "n-a2"}}));
  // Index 1 is still the `.codex` entry because the update kept its place, and the backslash in
  // the new record did not create a second one.
  EXPECT_EQ(outputs_of(lock, "agent/a")[1], installed(".codex", "agents/a.toml", "n-a2"));
}

TEST(LockRecordOutputsTest, OutputDiffers) {
  LockFile lock;
  lock.items.insert_or_assign(
      "agent/n", locked("pkg", ItemKind::Agent, "v1", "s-n",
                        {installed(".kivo", "agents/n.md", "k-n"), installed(".claude", "agents/n.md", "c-n"),
                         tombstone(".codex", "agents/n.toml")}));
  // A record counts as equal when the same root and path are installed with the same checksum;
  // each other state means there is something to write. Backslashes in the path make no
  // difference.
  struct Case {
    NativeOutputRecord record;
    bool differs;
  };
  const Case cases[] = {
      {{"agents/n.md", ".cursor", "agents/n.mdc", "x"}, true},    // not recorded
      {{"agents/n.md", ".codex", "agents/n.toml", "x"}, true},    // recorded as a tombstone
      {{"agents/n.md", ".claude", "agents/n.md", "c-n"}, false},  // installed with the same checksum
      {{"agents/n.md", ".claude", "agents\\n.md", "c-n"}, false},
      {{"agents/n.md", ".claude", "agents/n.md", "c-other"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lock.output_differs(c.record), c.differs) << c.record.target_root << "/" << c.record.native_dest;
  }
}

TEST(LockRecordOutputsTest, RemoveOutputsForgetsInEveryItemAndDropsEmptyOnes) {
  LockFile lock = recording_lock();
  // Roots are compared by exact case, so `.Claude` matches nothing and agents/shared.md stays with
  // "agent/first". Paths, in contrast, are matched after backslashes are read as slashes.
  const std::vector<OutputIdentity> pairs = {
      {".claude", "agents\\a.md"}, {".claude", "agents/solo.md"}, {".Claude", "agents/shared.md"}};
  lock.remove_outputs(pairs);
  LockFile expected = recording_lock();
  outputs_of(expected, "agent/a") = {installed(".kivo", "agents/a.md", "k-a")};
  expected.items.erase("agent/solo");
  EXPECT_EQ(lock, expected) << shown(lock);
}

TEST(LockRecordOutputsTest, ItemKeyForDestinationMatchesTheJournalKey) {
  // An empty `key` means that no item can be derived from the path. A hook needs exactly three
  // segments starting with hooks: hooks/claude/fmt gives the name fmt and the target claude,
  // joined as hook/fmt@claude. With a segment too few or too many, or another first folder, there
  // is no key.
  struct Case {
    ItemKind kind;
    const char* dest;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {ItemKind::Agent, "agents/coder.md", "agent/coder"},
      {ItemKind::Skill, "skills/lint", "skill/lint"},
      {ItemKind::McpServer, "mcp/db", "mcp-server/db"},
      {ItemKind::BootstrapDoc, "bootstrap/guide/BOOTSTRAP.md", "bootstrap-doc/guide"},
      {ItemKind::Hook, "hooks/claude/fmt", "hook/fmt@claude"},
      {ItemKind::Hook, "hooks/fmt", std::nullopt},
      {ItemKind::Hook, "hooks/claude/fmt/run.sh", std::nullopt},
      {ItemKind::Hook, "other/claude/fmt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_key_for_dest(c.kind, c.dest), c.key) << c.dest;
  }
}

}  // namespace
}  // namespace kivo::lock::testing
