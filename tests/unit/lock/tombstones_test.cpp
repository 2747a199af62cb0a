/*
 * Follows copies that still have to be deleted from one sync to the next. A lock is built from the
 * applied actions and the previous lock, the sweep lists what should be removed from disk, and the
 * pairs that were really dealt with are handed back so that the rest stay in the new lock as
 * tombstones. A failed or refused removal is thus tried again by a later sync instead of being
 * forgotten. The last tests write and reload the lock to show that repeating a sync does not touch
 * the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lock/load.hpp"
#include "lock/rebuild.hpp"
#include "lock/record_outputs.hpp"
#include "lock/recorded_path.hpp"
#include "lock/write.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/lock/lock_builders.hpp"

namespace kivo::lock::testing {
namespace {

using types::ItemKind;
using Kind = AppliedActionKind;

// Keeps the order and drops the item kind, so a sweep can be compared with plain pairs of root and
// path.
std::vector<OutputIdentity> identities(const std::vector<Tombstone>& tombstones) {
  std::vector<OutputIdentity> out;
  for (const Tombstone& tombstone : tombstones) {
    out.emplace_back(tombstone.target_root, tombstone.dest_path.str());
  }
  return out;
}

TEST(LockTombstonesTest, CarryBringsBackCopiesNobodyDealtWith) {
  LockFile previous;
  // Each output meets a different fate: the `.kivo` one is not carried, the `.cursor` copy turns
  // into a tombstone, the `.codex` copy is listed as dealt with, and the `.claude` tombstone is
  // carried as it is.
  previous.items.insert_or_assign(
      "agent/old", locked("pkg", ItemKind::Agent, "v1", "s-old",
                          {installed(".kivo", "agents/old.md", "k-old"), installed(".cursor", "agents/old.md", "c-old"),
                           installed(".codex", "agents/old.md", "x-old"), tombstone(".claude", "agents/old.md")}));
  // This item lives on in `next`, but two of its copies are not recorded there under it. The
  // `.zed` one has no owner any more, while agents/moved.md now belongs to another item and must
  // not be marked for deletion.
  previous.items.insert_or_assign("agent/kept", locked("pkg", ItemKind::Agent, "v1", "s-kept",
                                                       {installed(".kivo", "agents/kept.md", "k-kept"),
                                                        installed(".zed", "agents/kept.md", "z-kept"),
                                                        installed(".claude", "agents/moved.md", "c-moved")}));
  LockFile next;
  next.items.insert_or_assign(
      "agent/kept", locked("pkg", ItemKind::Agent, "v2", "s-kept2", {installed(".kivo", "agents/kept.md", "k-kept2")}));
  // Another item took this copy over.
  next.items.insert_or_assign("agent/moved", locked("pkg", ItemKind::Agent, "v2", "s-moved",
                                                    {installed(".kivo", "agents/moved.md", "k-moved"),
                                                     installed(".claude", "agents/moved.md", "c-moved")}));
  // Written with a backslash to show that it still matches the recorded agents/old.md.
  const std::vector<OutputIdentity> dealt_with = {{".codex", "agents\\old.md"}};
  carry_pending_deletions(next, previous, dealt_with);

  LockFile expected;
  // The item keeps its new version and checksums; just the tombstone comes from the previous lock.
  expected.items.insert_or_assign(
      "agent/kept", locked("pkg", ItemKind::Agent, "v2", "s-kept2",
                           {installed(".kivo", "agents/kept.md", "k-kept2"), tombstone(".zed", "agents/kept.md")}));
  expected.items.insert_or_assign("agent/moved", *next.items.find("agent/moved"));
  // Recreated with its previous fields; the removed copy and the canonical
  // output are not carried; the outputs come sorted.
  expected.items.insert_or_assign(
      "agent/old", locked("pkg", ItemKind::Agent, "v1", "s-old",
                          {tombstone(".claude", "agents/old.md"), tombstone(".cursor", "agents/old.md")}));
  EXPECT_EQ(next, expected) << shown(next);

  // Carrying again changes nothing.
  LockFile again = next;
  // The tombstones are already in the lock by now, so a second pass must not add them twice.
  carry_pending_deletions(again, previous, dealt_with);
  EXPECT_EQ(again, next);
}

TEST(LockTombstonesTest, SweepListsTombstonesAndCopiesOfItemsWithoutCanonicalOutput) {
  LockFile previous;
  // With a canonical output present, just the tombstones are candidates. The `.cursor` copy is
  // left out of the sweep even though `next` no longer records it.
  previous.items.insert_or_assign(
      "agent/a", locked("pkg", ItemKind::Agent, "v1", "s-a",
                        {installed(".kivo", "agents/a.md", "k-a"), tombstone(".claude", "agents/a.md"),
                         tombstone(".codex", "agents/a.md"), installed(".cursor", "agents/a.md", "u-a")}));
  // Without a `.kivo` output the installed copies are candidates as well, so `.claude` is listed
  // next to the `.codex` tombstone. The `.zed` copy would be too, if another item did not have it
  // installed in `next`.
  previous.items.insert_or_assign(
      "skill/orphan", locked("pkg", ItemKind::Skill, "v1", "s-o",
                             {installed(".claude", "skills/orphan", "c-o"), tombstone(".codex", "skills/orphan"),
                              installed(".zed", "skills/orphan", "z-o")}));
  // Repeats the `.codex` pair of the item above, which must be listed once. Its second tombstone
  // shows that a canonical output can be pending deletion too.
  previous.items.insert_or_assign(
      "skill/twin", locked("pkg", ItemKind::Skill, "v1", "s-t",
                           {installed(".kivo", "skills/twin", "k-t"), tombstone(".codex", "skills/orphan"),
                            tombstone(".kivo", "skills/gone")}));
  LockFile next;
  // This sync wrote (.claude, agents/a.md) again, and (.zed, skills/orphan)
  // belongs to another item now; a recorded tombstone is no guard.
  next.items.insert_or_assign(
      "agent/a", locked("pkg", ItemKind::Agent, "v1", "s-a",
                        {installed(".claude", "agents/a.md", "c-new"), installed(".kivo", "agents/a.md", "k-a"),
                         tombstone(".codex", "agents/a.md")}));
  next.items.insert_or_assign(
      "skill/other", locked("pkg", ItemKind::Skill, "v1", "s-x",
                            {installed(".kivo", "skills/other", "k-x"), installed(".zed", "skills/orphan", "z-new")}));
  const std::vector<Tombstone> sweep = tombstones_to_sweep(previous, next);
  // The order follows the previous lock: items in key order, and within an item the order of its
  // outputs.
  const std::vector<Tombstone> expected = {
      {".codex", *types::DestPath::create("agents/a.md"), ItemKind::Agent},
      {".claude", *types::DestPath::create("skills/orphan"), ItemKind::Skill},
      {".codex", *types::DestPath::create("skills/orphan"), ItemKind::Skill},
      {".kivo", *types::DestPath::create("skills/gone"), ItemKind::Skill},
  };
  EXPECT_EQ(sweep, expected);
}

// The finalisation's tombstone handling, with the removal done here the way
// the sync does it: the recorded path is checked first, and only what was
// removed counts as dealt with.
TEST(LockTombstonesTest, FailedAndRefusedRemovalsAreCarriedAgain) {
  // Three pending removals end in three ways: `.codex` succeeds, `.out` is refused because its
  // link leaves the project, and `.claude` stands for a failure.
  test::TempDir dir;
  const std::filesystem::path project = dir / "project";
  test::write_file(project / ".codex/agents/gone.md", "tombstoned\n");
  test::write_file(project / ".claude/skills/x/SKILL.md", "kept by a failing removal\n");
  test::write_file(dir / "outside/agents/gone.md", "not ours\n");
  std::filesystem::create_symlink(dir / "outside", project / ".out");

  LockFile previous;
  previous.items.insert_or_assign("agent/gone",
                                  locked("pkg", ItemKind::Agent, "v1", "s-g",
                                         {tombstone(".codex", "agents/gone.md"), tombstone(".out", "agents/gone.md")}));
  previous.items.insert_or_assign("skill/x",
                                  locked("pkg", ItemKind::Skill, "v1", "s-x",
                                         {installed(".kivo", "skills/x", "k-x"), tombstone(".claude", "skills/x")}));
  // No action mentions "agent/gone", so nothing but its tombstones in the previous lock leads to
  // its files.
  Result<LockFile> next = build_from_actions(
      {}, std::vector<AppliedAction>{applied(Kind::Skip, ItemKind::Skill, "x", "skills/x")}, previous, {});
  ASSERT_TRUE(next);

  // The sweep has to be taken before outputs are retained, as it decides which removals are
  // attempted at all.
  const std::vector<Tombstone> sweep = tombstones_to_sweep(previous, *next);
  ASSERT_EQ(identities(sweep), (std::vector<OutputIdentity>{
                                   {".codex", "agents/gone.md"}, {".out", "agents/gone.md"}, {".claude", "skills/x"}}));
  std::vector<OutputIdentity> removed;
  for (const Tombstone& tombstone : sweep) {
    // The check comes before anything on disk is touched. Without it, the removal would follow
    // `.out` and delete the file outside the project.
    auto path = check_recorded_path(project, tombstone.target_root, tombstone.dest_path);
    if (!path) {
      EXPECT_EQ(tombstone.target_root, ".out") << path.error().message();
      continue;
    }
    if (tombstone.target_root == ".claude") {
      continue;  // stands for a removal that failed
    }
    std::filesystem::remove(*path);
    // Reached after a successful removal alone. Adding a refused or failed pair here would make
    // the lock forget a copy that still exists.
    removed.emplace_back(tombstone.target_root, tombstone.dest_path.str());
  }
  // Puts back what the previous lock still had pending, minus the removed pairs: `.out` for the
  // agent and `.claude` for the skill.
  retain_outputs(*next, previous, removed);

  LockFile expected;
  // Nothing about the skill was settled, so it must come out exactly as it went in, tombstone
  // included.
  expected.items.insert_or_assign("skill/x", *previous.items.find("skill/x"));
  expected.items.insert_or_assign("agent/gone",
                                  locked("pkg", ItemKind::Agent, "v1", "s-g", {tombstone(".out", "agents/gone.md")}));
  EXPECT_EQ(*next, expected) << shown(*next);
  EXPECT_FALSE(std::filesystem::exists(project / ".codex/agents/gone.md"));
  EXPECT_EQ(test::read_file(dir / "outside/agents/gone.md"), "not ours\n");

  // Once the removal works, the tombstone is forgotten.
  LockFile later = *next;
  const std::vector<OutputIdentity> now_removed = {{".claude", "skills/x"}, {".out", "agents/gone.md"}};
  // `later` already contains both tombstones, so this also shows that retaining takes dealt-with
  // pairs out of the lock and does not merely decline to add them. The agent has no other output
  // and disappears with its last one.
  retain_outputs(later, *next, now_removed);
  EXPECT_EQ(later.items.size(), 1u);
  EXPECT_EQ(later.items.find("skill/x")->outputs, (std::vector<OutputRecord>{installed(".kivo", "skills/x", "k-x")}));
}

TEST(LockTombstonesTest, RetainKeepsNamingCopiesInATargetNoLongerSynced) {
  // The item is removed; only .claude is still configured, so nothing
  // removes the .codex copy in this sync.
  LockFile previous;
  // The three outputs are treated differently: `.claude` is removed by this sync, `.codex` is not
  // reached by it, and the canonical output is not carried over.
  previous.items.insert_or_assign(
      "agent/a", locked("pkg", ItemKind::Agent, "v1", "s-a",
                        {installed(".kivo", "agents/a.md", "k-a"), installed(".claude", "agents/a.md", "c-a"),
                         installed(".codex", "agents/a.md", "x-a")}));
  Result<LockFile> next = build_from_actions(
      {}, std::vector<AppliedAction>{applied(Kind::Remove, ItemKind::Agent, "a", "agents/a.md")}, previous, {});
  ASSERT_TRUE(next);
  TargetSyncOutcome claude;
  claude.target = ".claude";
  claude.removed_paths = {"agents/a.md"};
  record_target_outputs(*next, std::vector<TargetSyncOutcome>{claude});
  // The item had a canonical output before, so its installed copies are not swept. The `.codex`
  // copy would therefore drop out of sight here if the next step did not keep it.
  EXPECT_TRUE(tombstones_to_sweep(previous, *next).empty());
  const std::vector<OutputIdentity> dealt_with = {{".claude", "agents/a.md"}};
  retain_outputs(*next, previous, dealt_with);

  LockFile expected;
  // The item comes back with its earlier fields, solely to carry the tombstone for the copy left
  // behind.
  expected.items.insert_or_assign("agent/a",
                                  locked("pkg", ItemKind::Agent, "v1", "s-a", {tombstone(".codex", "agents/a.md")}));
  EXPECT_EQ(*next, expected) << shown(*next);

  // The next sync removes it.
  Result<LockFile> after = build_from_actions({}, {}, *next, {});
  ASSERT_TRUE(after);
  EXPECT_EQ(identities(tombstones_to_sweep(*next, *after)), (std::vector<OutputIdentity>{{".codex", "agents/a.md"}}));
}

// One package from git and one from a local path, matching the package names used by the items of
// the previous lock. The graph has pkg at v1.2.0 while "agent/coder" is locked at v1.0.0, so the
// rebuilds below run with an item older than its package.
std::vector<GraphPackage> stable_graph() {
  return {git_package("pkg", "https://github.com/acme/pkg", "v1.2.0", "c0ffee"),
          path_package("local", "/work/local", std::nullopt)};
}

// Mixes an installed copy, a tombstone and an item without a version, so that a round trip through
// the file covers all three.
LockFile stable_previous() {
  LockFile lock;
  lock.items.insert_or_assign("agent/coder", locked("pkg", ItemKind::Agent, "v1.0.0", "sha256:s-coder",
                                                    {installed(".kivo", "agents/coder.md", "sha256:k-coder"),
                                                     installed(".claude", "agents/coder.md", "sha256:c-coder"),
                                                     tombstone(".codex", "agents/coder.md")}));
  lock.items.insert_or_assign("skill/lint", locked("local", ItemKind::Skill, std::nullopt, "sha256:s-lint",
                                                   {installed(".kivo", "skills/lint", "sha256:k-lint")}));
  return lock;
}

TEST(LockTombstonesTest, RebuildingFromTheSameActionsLeavesTheFileUntouched) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "kivo.lock";
  // The first two actions leave items of the previous lock as they are, and the other two
  // introduce items it does not have. On the second build all four are already in the loaded lock,
  // yet the same actions must give the same result.
  const std::vector<AppliedAction> actions = {
      applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md"),
      applied(Kind::KeepLocal, ItemKind::Skill, "lint", "skills/lint"),
      applied(Kind::Install, ItemKind::Agent, "mine", "agents/mine.md", "_self"),
      applied(Kind::Overwrite, ItemKind::Agent, "coder2", "agents/coder2.md"),
  };
  // The same entries go into both builds, so they are part of the written file without being a
  // difference between the two.
  ConfigEntries entries;
  entries[".claude"]["mcp:db"] = ConfigEntryRecord{};

  Result<LockFile> first = build_from_actions(stable_graph(), actions, stable_previous(), entries);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(write_lock_file(dir.path(), *first));
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, *first);

  // Builds on the loaded lock rather than on the one in memory, as a following sync would, so a
  // value that changed on its way through the file would show up.
  Result<LockFile> second = build_from_actions(stable_graph(), actions, *loaded, entries);
  ASSERT_TRUE(second) << second.error().message();
  // The timestamp is set back before it is read. A rewrite then gives a clearly different time,
  // even when both writes happen within one tick of the file system's clock.
  test::set_old_mtime(path);
  const long long before = test::mtime_of(path);
  const std::string bytes = test::read_file(path);
  ASSERT_TRUE(write_lock_file(dir.path(), *second));
  // Equal bytes alone would not prove that nothing was written, since a rewrite with the same
  // content passes that test; the unchanged time does.
  EXPECT_EQ(test::mtime_of(path), before);
  EXPECT_EQ(test::read_file(path), bytes);
}

TEST(LockTombstonesTest, NoOpSyncAfterAWriteLeavesTheFileUntouched) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "kivo.lock";
  TargetSyncOutcome claude;
  claude.target = ".claude";
  // The first copy is already recorded with this checksum, the second is new in the first round.
  // In the second round both are known.
  claude.outputs = {{"agents/coder.md", "sha256:c-coder"}, {"agents/mine.md", "sha256:c-mine"}};
  const std::vector<TargetSyncOutcome> outcomes = {claude};

  // A sync that writes a new item and its copy ...
  const LockFile previous = stable_previous();
  Result<LockFile> first = build_from_actions(
      stable_graph(),
      std::vector<AppliedAction>{applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md"),
                                 applied(Kind::Install, ItemKind::Agent, "mine", "agents/mine.md", "_self")},
      previous, {});
  ASSERT_TRUE(first);
  // Recording follows the build because a copy needs an owner: "agent/mine" has to be in the lock
  // before its `.claude` copy can be attached to it.
  record_target_outputs(*first, outcomes);
  // The empty list says that no deletion was dealt with, so the `.codex` tombstone of
  // "agent/coder" stays pending in both rounds.
  retain_outputs(*first, previous, {});
  ASSERT_TRUE(write_lock_file(dir.path(), *first));

  // ... then one that finds everything up to date.
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded);
  // The action for "agent/mine" is now Skip, so its data has to come from the loaded lock instead
  // of a fresh install.
  Result<LockFile> second =
      build_from_actions(stable_graph(),
                         std::vector<AppliedAction>{applied(Kind::Skip, ItemKind::Agent, "coder", "agents/coder.md"),
                                                    applied(Kind::Skip, ItemKind::Agent, "mine", "agents/mine.md")},
                         *loaded, {});
  ASSERT_TRUE(second);
  record_target_outputs(*second, outcomes);
  // The loaded lock takes the place of the previous one. Had the first round lost or added an
  // output, this step would produce a different lock and the file would be written again.
  retain_outputs(*second, *loaded, {});
  test::set_old_mtime(path);
  const long long before = test::mtime_of(path);
  ASSERT_TRUE(write_lock_file(dir.path(), *second));
  EXPECT_EQ(test::mtime_of(path), before) << shown(*second);
}

}  // namespace
}  // namespace kivo::lock::testing
