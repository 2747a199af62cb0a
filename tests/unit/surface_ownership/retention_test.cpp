/*
 * Compares the config entry keys recorded per target with those still desired, then checks what is
 * kept after removals have run. The first test covers the split by target and surface into keys to
 * remove and records found; the second feeds removal outcomes, keyed by the same pairs, into
 * `retain_owned` and `collect_entry_keys`.
 */
#include "surface_ownership/retention.hpp"

#include <gtest/gtest.h>

#include "compiler/config_entries/stage.hpp"

namespace kivo::surface_ownership::retention {
namespace {

constexpr ConfigEntrySurface k_mcp = ConfigEntrySurface::Mcp;
constexpr ConfigEntrySurface k_hook = ConfigEntrySurface::Hook;

TEST(RetentionTest, HookEntriesAllGoMcpOnlyWhenNoLongerDesired) {
  TargetRecords recorded{
      {".claude",
       {{"hook:PreToolUse:guard", "[1]"}, {"hook:Stop:old", "[2]"}, {"mcp:github", std::nullopt},
        {"mcp:gone", std::nullopt}}},
      {".codex", {{"mcp:github", std::nullopt}}},
      {".cursor", {{"mcp:a", std::nullopt}, {"hook", std::nullopt}, {"hooks:x", std::nullopt}}},
  };
  TargetRecords desired{
      {".claude", {{"hook:PreToolUse:guard", "[1]"}, {"mcp:github", std::nullopt}}},
      {".codex", {{"mcp:github", std::nullopt}}},
  };
  RetainedEntries retained = retained_entries(recorded, desired);

  // Each value is the list of keys to remove, then the records found earlier. Of the MCP keys just
  // the stale `mcp:gone` is to be removed, while both hook keys are, although
  // `hook:PreToolUse:guard` is still desired.
  std::map<SurfaceKey, SurfaceRetention> by_surface{
      {{".claude", k_mcp}, {{"mcp:gone"}, {{"mcp:github", std::nullopt}, {"mcp:gone", std::nullopt}}}},
      {{".claude", k_hook},
       {{"hook:PreToolUse:guard", "hook:Stop:old"}, {{"hook:PreToolUse:guard", "[1]"}, {"hook:Stop:old", "[2]"}}}},
      // Every key still desired: an entry with nothing to remove.
      {{".codex", k_mcp}, {{}, {{"mcp:github", std::nullopt}}}},
      // "hook" and "hooks:x" are MCP keys; a target no longer desired has all its keys stale.
      {{".cursor", k_mcp},
       {{"hook", "hooks:x", "mcp:a"}, {{"hook", std::nullopt}, {"hooks:x", std::nullopt}, {"mcp:a", std::nullopt}}}},
  };
  EXPECT_EQ(retained.by_surface, by_surface);
  // This list holds the undesired keys alone, both surfaces together, so the guard hook is missing
  // here and `.codex` has no entry.
  std::map<std::string, std::vector<std::string>> stale{
      {".claude", {"hook:Stop:old", "mcp:gone"}},
      {".cursor", {"hook", "hooks:x", "mcp:a"}},
  };
  EXPECT_EQ(retained.stale, stale);
  EXPECT_EQ(retained_entries({}, desired), RetainedEntries{});
}

TEST(RetentionTest, FailedRemovalKeepsItsSurfaceOnly) {
  // `std::nullopt` means that nothing has to be kept; records are the entries to keep after a
  // failed removal.
  RemovalOutcomes outcomes{
      {{".claude", k_mcp}, std::nullopt},
      {{".claude", k_hook}, EntryRecords{{"hook:Stop:old", "[2]"}}},
      {{".cursor", k_mcp}, EntryRecords{{"mcp:a", std::nullopt}}},
  };
  // Records for a surface drop its keys from the result, even `hook:A:b`, which they don't name. A
  // surface without an outcome, like that of `mcp:a` under `.codex` below, keeps its keys.
  EXPECT_EQ(retain_owned({"hook:Stop:old", "mcp:gone", "hook:A:b"}, ".claude", outcomes),
            (std::vector<std::string>{"mcp:gone"}));
  EXPECT_EQ(retain_owned({"mcp:a", "hook:A:b"}, ".cursor", outcomes), (std::vector<std::string>{"hook:A:b"}));
  EXPECT_EQ(retain_owned({"mcp:a"}, ".codex", outcomes), (std::vector<std::string>{"mcp:a"}));

  outcomes[{".codex", k_hook}] = EntryRecords{{"hook:Stop:old", "[9]"}, {"hook:X:y", "[3]"}};
  TargetRecords kept{
      {".claude", {{"hook:Stop:old", "[2]"}}},
      {".codex", {{"hook:Stop:old", "[9]"}, {"hook:X:y", "[3]"}}},
      {".cursor", {{"mcp:a", std::nullopt}}},
  };
  EXPECT_EQ(compiler::config_entries::collect_entry_keys(outcomes), kept);
  EXPECT_TRUE(compiler::config_entries::collect_entry_keys({{{".claude", k_mcp}, std::nullopt}}).empty());
}

}  // namespace
}  // namespace kivo::surface_ownership::retention
