/*
 * Checks which recorded outputs of a lock count as agent files of a harness, and which destination
 * paths have the form of such a file. One lock mixes matching outputs with near misses, and the
 * expected map shows what is left per target; the path rule is then probed on its own with single
 * strings.
 */
#include "lock/native_agent_files.hpp"

#include <gtest/gtest.h>

#include "cli/commands/link.hpp"
#include "unit/lock/lock_builders.hpp"

namespace kivo::lock {
namespace {

using testing::installed;
using testing::locked;
using testing::tombstone;

TEST(NativeAgentFilesTest, ListsTheRecordedAgentFilesOfHarnessTargets) {
  LockFile lock;
  lock.items.insert_or_assign("agent/a", locked("_self", types::ItemKind::Agent, std::nullopt, "sha256:a",
                                                {installed(".kivo", "agents/a.md", "sha256:1"),
                                                 installed(".claude", "agents/a.md", "sha256:2"),
                                                 tombstone(".codex", "agents/a.toml"),
                                                 installed(".claude", "agents/.md", "sha256:3"),
                                                 installed(".claude", "agents/notes.txt", "sha256:4"),
                                                 installed(".agents", "agents/a.md", "sha256:5")}));
  // The kind of the item plays no part: agents/s.toml is listed for .cursor although a skill
  // records it.
  lock.items.insert_or_assign("skill/s", locked("_self", types::ItemKind::Skill, std::nullopt, "sha256:s",
                                                {installed(".claude", "skills/s", "sha256:6"),
                                                 installed(".cursor", "agents/s.toml", "sha256:7")}));
  // .kivo and .agents are asked for and do record agents/a.md, yet both stay out of the result.
  // .pi records nothing, so it gets no entry at all rather than an empty set.
  const std::vector<std::string> targets = {".claude", ".codex", ".cursor", ".pi", ".agents", ".kivo"};
  using Files = std::map<std::string, std::set<std::string>>;
  EXPECT_EQ(recorded_native_agent_files(lock, targets),
            (Files{{".claude", {"agents/.md", "agents/a.md"}},
                   {".codex", {"agents/a.toml"}},
                   {".cursor", {"agents/s.toml"}}}));
  // .claude and .cursor files are in the same lock, but only the roots passed in are reported. The
  // one file left is a tombstone, which counts like an installed output.
  EXPECT_EQ(cli::link::recorded_native_agent_files(lock, std::vector<std::string>{".codex"}),
            (Files{{".codex", {"agents/a.toml"}}}));
  // A bare suffix such as agents/.toml passes, and so does a file in a subdirectory of agents/.
  for (const char* dest : {"agents/x.md", "agents/.toml", "agents/sub/x.md"}) {
    EXPECT_TRUE(is_native_agent_dest(dest)) << dest;
  }
  // The suffix is matched with its case and its dot, and agents/ has to start the path, so
  // x/agents/y.md fails.
  for (const char* dest : {"agents/x.MD", "agents/md", "agents/", "skills/x.md", "x/agents/y.md"}) {
    EXPECT_FALSE(is_native_agent_dest(dest)) << dest;
  }
}

}  // namespace
}  // namespace kivo::lock
