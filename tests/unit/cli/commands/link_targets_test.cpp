/*
 * Checks two helpers that relate link targets to recorded data: one collects, for the harnesses
 * asked for, the agent files that a lock records under each target directory, the other strips a
 * target's entries from a list of names. Both run on values in memory, so the returned map or the
 * edited list is the whole result to compare.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/link.hpp"
#include "cli/commands/unlink.hpp"
#include "unit/lock/lock_builders.hpp"

namespace kivo::cli {
namespace {

using lock::testing::installed;
using lock::testing::locked;
using lock::testing::tombstone;
using types::TargetHarness;
using Files = std::map<std::string, std::set<std::string>>;
using Texts = std::vector<std::string>;

TEST(LinkedTargetSetTest, CollectsTheRecordedAgentFilesOfTheGivenHarnessesOnly) {
  lock::LockFile lock;
  lock.items.insert_or_assign("agent/reviewer", locked("_self", types::ItemKind::Agent, std::nullopt, "sha256:a",
                                                       {installed(".kivo", "agents/reviewer.md", "sha256:1"),
                                                        installed(".claude", "agents/reviewer.md", "sha256:2"),
                                                        tombstone(".cursor", "agents/old.md"),
                                                        installed(".pi", "agents/reviewer.md", "sha256:3")}));
  // Codex is asked for in both queries yet holds only a skill, so it must add no key at all, not a
  // key with an empty set.
  lock.items.insert_or_assign("skill/s", locked("_self", types::ItemKind::Skill, std::nullopt, "sha256:s",
                                                {installed(".codex", "skills/s", "sha256:4")}));
  const std::vector<TargetHarness> claude_codex = {TargetHarness::Claude, TargetHarness::Codex};
  EXPECT_EQ(link::linked_target_set(lock, claude_codex), (Files{{".claude", {"agents/reviewer.md"}}}));
  // Any recorded state counts; harnesses not asked for are left out.
  const std::vector<TargetHarness> cursor_codex = {TargetHarness::Cursor, TargetHarness::Codex};
  EXPECT_EQ(link::linked_target_set(lock, cursor_codex), (Files{{".cursor", {"agents/old.md"}}}));
  EXPECT_TRUE(link::linked_target_set(lock, {}).empty());
}

TEST(DropTargetEntriesTest, DropsEveryFormThatNamesTheTarget) {
  struct Row {
    const char* label;
    Texts list;
    const char* target;
    Texts kept;
  };
  // A name matches despite letter case, outer blanks, a trailing separator or a missing leading
  // dot, so six of the seven harness forms go. A path is compared whole: `sub/.claude` survives
  // dropping `.claude`, and `.dir` survives dropping `sub/dir`.
  const std::vector<Row> rows = {
      {"harness forms",
       {".claude", ".claude/", "claude", ".codex", "Claude", " .CLAUDE ", ".claude\\"},
       ".claude",
       {".codex"}},
      {"plain directory", {"notes", ".notes", ".notes/", ".claude"}, ".notes", {".claude"}},
      {"a path is kept", {"sub/.claude", ".claude"}, ".claude", {"sub/.claude"}},
      {"a path names itself", {"sub/dir/", "sub/dir", ".dir"}, "sub/dir", {".dir"}},
      {"nothing matches", {".codex", ".pi"}, ".claude", {".codex", ".pi"}},
      {"empty list", {}, ".claude", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The helper edits its argument in place, so it gets a copy of the row's list.
    Texts list = row.list;
    unlink::drop_target_entries(list, row.target);
    EXPECT_EQ(list, row.kept);
  }
}

}  // namespace
}  // namespace kivo::cli
