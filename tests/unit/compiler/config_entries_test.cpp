/*
 * Checks how MCP servers and hooks from a project and its dependencies are filtered, how
 * collisions between them are settled, and how the winners are ordered, recorded and admitted for
 * writing. Hand-built entries carrying a source, depth and root order go into the resolvers, which
 * return pointers into the input and append collision warnings to a shared diagnostics list. The
 * entries from source `_self` are the project's own and take precedence. The last test covers the
 * step that supplies these numbers, deriving depth and root order from a dependency graph.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/config_entries/entries.hpp"
#include "compiler/config_entries/precedence.hpp"
#include "compiler/config_entries/resolve/resolve.hpp"
#include "jsonio/parse.hpp"
#include "resolve/records.hpp"

namespace kivo::compiler::config_entries {
namespace {

// Builds a server with just the fields that resolution looks at. An empty target list means the
// server is meant for any target, which most rows rely on.
McpServerDef server(std::string name, std::string source, std::uint64_t root_order,
                    std::vector<std::string> targets = {}) {
  McpServerDef def;
  def.name = std::move(name);
  // Must come before the next line, which moves source away.
  def.command = "run-" + source;
  def.source = std::move(source);
  def.root_order = root_order;
  def.targets = std::move(targets);
  return def;
}

// Builds a hook package with an empty table for .claude, which is what makes it a candidate for
// that target. Tests that need another target clear the table first.
hooks::HookPackage hook(std::string name, std::string source, std::uint64_t depth, std::uint64_t root_order,
                        std::int32_t order = 0) {
  hooks::HookPackage package;
  package.name = std::move(name);
  package.source = std::move(source);
  package.depth = depth;
  package.root_order = root_order;
  package.order = order;
  package.targets[".claude"] = {};
  return package;
}

// Checks the code and level of each diagnostic and returns only the texts, so callers compare
// messages without repeating those two checks.
std::vector<std::string> messages(const Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    EXPECT_EQ(d.code, "config-entry-collision");
    EXPECT_EQ(d.level, DiagnosticLevel::Warning);
    out.push_back(d.message);
  }
  return out;
}

// Root order decides first, so acme at 1 beats tools at 2. On a tie the source names compare by
// bytes, and Zeta wins over alpha because 'Z' is 90 and 'a' is 97. A single entry of the project's
// own wins without a warning, but two of them make each loser reported, the dependency's included.
TEST(ConfigEntryCollisionTest, McpWinnersAndTheirWarnings) {
  struct Case {
    const char* label;
    std::vector<McpServerDef> servers;
    std::vector<std::string> winners;  // source of each winner, in server-name order
    std::vector<std::string> warnings;
  };
  const std::string github = "MCP server `github` collision in target `.claude`: ";
  const Case cases[] = {
      {"one candidate, whatever its source", {server("github", "tools", 9)}, {"tools"}, {}},
      {"the project's own wins silently",
       {server("github", "tools", 2), server("github", "_self", 0), server("github", "acme", 1)},
       {"_self"},
       {}},
      {"smaller root order wins",
       {server("github", "tools", 2), server("github", "acme", 1)},
       {"acme"},
       {github + "`acme` wins over `tools`"}},
      {"two of the project's own: the first loaded wins, with a warning",
       {server("github", "_self", 0), server("github", "_self", 0), server("github", "acme", 1)},
       {"_self"},
       {github + "`_self` wins over `_self`", github + "`_self` wins over `acme`"}},
      {"equal root order: source bytes, Zeta before alpha",
       {server("github", "alpha", 3), server("github", "Zeta", 3)},
       {"Zeta"},
       {github + "`Zeta` wins over `alpha`"}},
      {"only servers meant for the target",
       {server("zz", "acme", 1), server("github", "acme", 1, {".cursor"}), server("github", "tools", 2, {".claude"}),
        server("aa", "tools", 2, {".cursor", ".claude"})},
       {"tools", "tools", "acme"},
       {}},
  };
  for (const Case& c : cases) {
    Diagnostics diagnostics;
    // The winners point into the servers of the case, so that vector has to outlive them and stay
    // unchanged.
    std::vector<const McpServerDef*> winners = resolve::resolve_mcp_servers(c.servers, ".claude", diagnostics);
    std::vector<std::string> sources;
    for (const McpServerDef* winner : winners) {
      // Together with the next check this places each pointer inside the input array, which a
      // pointer to a copy would fail.
      EXPECT_GE(winner, c.servers.data()) << "a reference into the input";
      EXPECT_LT(winner, c.servers.data() + c.servers.size());
      sources.push_back(winner->source);
    }
    EXPECT_EQ(sources, c.winners) << c.label;
    EXPECT_EQ(messages(diagnostics), c.warnings) << c.label;
  }
}

// Event entries collide per event and hook name, file hooks per hook name alone. The same packages
// go through both resolvers to show the difference and the label each puts in its warning.
TEST(ConfigEntryCollisionTest, HookEventsAndFileHooksUseTheirLabels) {
  // The events below keep pointers to these elements, so the vector must not grow once they are
  // built.
  std::vector<hooks::HookPackage> packages = {hook("guard", "tools", 2, 2), hook("guard", "acme", 2, 1),
                                              hook("fmt", "acme", 2, 1)};
  // Leaves fmt with a table for .cursor only, so that the file hook resolver has something to
  // skip.
  packages[2].targets.clear();
  packages[2].targets[".cursor"] = {};
  std::vector<resolve::HookEventCandidate> events = {
      {"PreToolUse", {jsonio::Value::integer(1)}, &packages[0]},
      {"PreToolUse", {jsonio::Value::integer(2)}, &packages[1]},
      {"Stop", {}, &packages[0]},
  };
  Diagnostics diagnostics;
  std::vector<const resolve::HookEventCandidate*> winners = resolve::resolve_hook_entries(events, ".claude", diagnostics);
  // Three candidates make two winners: the two PreToolUse entries of guard collide, while its Stop
  // entry has no rival. The package from tools thus loses one event and still supplies the other.
  ASSERT_EQ(winners.size(), 2u);
  EXPECT_EQ(winners[0], &events[1]);
  EXPECT_EQ(winners[1], &events[2]);
  EXPECT_EQ(messages(diagnostics),
            (std::vector<std::string>{"hook event `PreToolUse` `guard` collision in target `.claude`: `acme` wins over "
                                      "`tools`"}));

  // Diagnostics are appended, so the list is emptied to keep the event warning out of the next
  // comparison.
  diagnostics.clear();
  std::vector<const hooks::HookPackage*> files = resolve::resolve_file_hooks(packages, ".claude", diagnostics);
  ASSERT_EQ(files.size(), 1u) << "fmt has no table for .claude";
  EXPECT_EQ(files[0], &packages[1]);
  EXPECT_EQ(messages(diagnostics),
            (std::vector<std::string>{"file hook `guard` collision in target `.claude`: `acme` wins over `tools`"}));
}

// Sorting goes by depth, then root order, then the package's own order. So z at depth 1 and root
// order 1 precedes x at root order 2, although x asks for -9, and y at depth 2 comes last despite
// its -9. Within the project b with 0 precedes a with 5. The two events of b come out as
// PreToolUse then Stop, though given the other way round.
TEST(ConfigEntryCollisionTest, FinalHookOrderAndEntries) {
  std::vector<hooks::HookPackage> packages = {hook("b", "_self", 0, 0), hook("a", "_self", 0, 0, 5),
                                              hook("z", "near", 1, 1, -1), hook("y", "far", 2, 1, -9),
                                              hook("x", "later", 1, 2, -9)};
  std::vector<resolve::HookEventCandidate> events = {
      {"Stop", {}, &packages[3]},       {"PreToolUse", {}, &packages[4]}, {"Stop", {}, &packages[0]},
      {"PreToolUse", {}, &packages[0]}, {"Stop", {}, &packages[2]},       {"Stop", {}, &packages[1]},
  };
  Diagnostics diagnostics;
  std::vector<const resolve::HookEventCandidate*> winners = resolve::resolve_hook_entries(events, ".claude", diagnostics);
  // Rearranges the pointers in place; the candidates themselves do not move.
  resolve::order_hook_entries(winners);
  std::vector<std::string> keys;
  for (const resolve::HookEventCandidate* winner : winners) {
    keys.push_back(resolve::hook_entry(*winner).ownership_key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"hook:PreToolUse:b", "hook:Stop:b", "hook:Stop:a", "hook:Stop:z",
                                            "hook:PreToolUse:x", "hook:Stop:y"}));
  // Each pair of event and name occurs once in the input, so no collision is reported.
  EXPECT_TRUE(diagnostics.empty());
}

// The project's own entries stay whatever their visibility says, here private and local. Others
// stay only with the exact word exported, so the capitalised form is dropped.
TEST(ConfigEntryTest, VisibilityKeepsTheProjectsOwnAndExactlyExported) {
  std::vector<McpServerDef> servers = {server("a", "_self", 0), server("b", "acme", 1), server("c", "acme", 1),
                                       server("d", "acme", 1)};
  servers[0].visibility = "private";
  servers[1].visibility = "exported";
  servers[2].visibility = "Exported";
  // Filters the vector in place and keeps the order of the survivors, which the index checks below
  // depend on.
  retain_visible_mcp_servers(servers);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name, "a");
  EXPECT_EQ(servers[1].name, "b");

  std::vector<hooks::HookPackage> packages = {hook("x", "acme", 1, 1), hook("y", "_self", 0, 0),
                                              hook("z", "acme", 1, 1)};
  packages[0].visibility = "exported";
  packages[1].visibility = "local";
  packages[2].visibility = "Exported";
  retain_visible_hooks(packages);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].name, "x");
  EXPECT_EQ(packages[1].name, "y");
}

TEST(ConfigEntryTest, KeysSurfacesRecordsAndPermits) {
  // Only the exact prefix `hook:` selects the hook surface, and it suffices with nothing after it.
  // Other keys count as MCP, including the empty one and those differing in case.
  const std::pair<const char*, ConfigEntrySurface> surfaces[] = {
      {"hook", ConfigEntrySurface::Mcp},        {"hook:", ConfigEntrySurface::Hook},
      {"hooks:x", ConfigEntrySurface::Mcp},     {"hook:Stop:fmt", ConfigEntrySurface::Hook},
      {"mcp:github", ConfigEntrySurface::Mcp},  {"", ConfigEntrySurface::Mcp},
      {"Hook:Stop:x", ConfigEntrySurface::Mcp},
  };
  for (const auto& [key, surface] : surfaces) {
    EXPECT_EQ(target::surface_of_key(key), surface) << key;
  }
  EXPECT_EQ(target::debug_name(ConfigEntrySurface::Mcp), "Mcp");
  EXPECT_EQ(target::debug_name(ConfigEntrySurface::Hook), "Hook");

  McpServerDef github = server("github", "acme", 1);
  github.env.insert_or_assign("TOKEN", target::EnvRef{target::EnvRef::Env{"GH"}});
  ConfigEntry mcp = mcp_entry(github);
  EXPECT_EQ(std::get<ConfigEntry::Mcp>(mcp.value).env, github.env);
  // The members are written as type, command, timeout on purpose. The record expected further down
  // has them sorted, which gives the same text whatever order the source used.
  auto entries = jsonio::parse(R"([{"type": "command", "command": "${dir}/x.sh", "timeout": 5}])");
  ASSERT_TRUE(entries);
  ConfigEntry guard{ConfigEntry::Hook{"guard", "PreToolUse", entries->items()}};
  // A lone 0xC3 byte opens a two-byte UTF-8 sequence that never ends, so this entry cannot be
  // written as JSON. Its ownership key still exists, but its record holds no text.
  ConfigEntry broken{ConfigEntry::Hook{"bad", "Stop", {jsonio::Value::string("\xc3")}}};
  std::vector<ConfigEntry> all = {mcp, guard, broken};

  EXPECT_EQ(ownership_keys(all), (std::set<std::string>{"hook:PreToolUse:guard", "hook:Stop:bad", "mcp:github"}));
  // A hook's key splits back into its event and name, at the first ':'.
  const std::string guard_key = guard.ownership_key();
  std::optional<target::HookKey> split = target::split_hook_key(guard_key);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->event, "PreToolUse");
  EXPECT_EQ(split->hook, "guard");
  // Only the first ':' after the prefix separates, so a hook name may itself contain one: the
  // event is Stop and the name a:b.
  split = target::split_hook_key("hook:Stop:a:b");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->event, "Stop");
  EXPECT_EQ(split->hook, "a:b");
  // The first of these has the prefix but no second ':', so there is no name to split off; the
  // rest lack the prefix.
  for (const char* other : {"hook:Stop", "mcp:github", "Hook:Stop:x", ""}) {
    EXPECT_FALSE(target::split_hook_key(other)) << other;
  }
  EntryRecords records = entry_records(all);
  EXPECT_EQ(records, (EntryRecords{{"hook:PreToolUse:guard", R"([{"command":"${dir}/x.sh","timeout":5,"type":"command"}])"},
                                   {"hook:Stop:bad", std::nullopt},
                                   {"mcp:github", std::nullopt}}));
  // Converting to the lock form and back must lose nothing, including the difference between a
  // record with text and one without.
  std::map<std::string, lock::ConfigEntryRecord> recorded = records_to_lock(records);
  EXPECT_EQ(recorded.at("hook:PreToolUse:guard").emitted_json, records.at("hook:PreToolUse:guard"));
  EXPECT_EQ(records_from_lock(recorded), records);

  // A permit covers one target and one surface. An empty payload passes, while a single entry of
  // the other surface refuses the whole payload, even next to a valid one.
  WritePermit hooks_permit{".claude", ConfigEntrySurface::Hook};
  EXPECT_TRUE(hooks_permit.admit(ConfigEntryPayload{{guard, broken}, ".claude"}));
  EXPECT_TRUE(hooks_permit.admit(ConfigEntryPayload{{}, ".claude"}));
  auto refused = hooks_permit.admit(ConfigEntryPayload{{guard, mcp}, ".claude"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "write payload does not match permit surface");
  EXPECT_EQ(refused.error().debug_name(), "SurfaceMismatch");
  EXPECT_TRUE((WritePermit{".claude", ConfigEntrySurface::Mcp}.admit(ConfigEntryPayload{{mcp}, ".claude"})));
}

// One dependency graph with its expected result, where each pair is depth followed by root order.
struct GraphCase {
  const char* label;
  std::vector<std::string> table;  // the project's dependency table, in order
  std::vector<std::pair<std::string, std::vector<std::string>>> packages;  // resolution order, with dependencies
  std::map<std::string, Precedence> expected;
};

// Depth is the longest chain: c is reached from a directly and through b, so it gets 3 and not 2.
// Root order is the smallest table position, counted from 1, that leads to the package. P is
// reached from 1 and 3 and takes 1, while r3 keeps 3 because the absent name still uses up
// position 2. Names missing from the graph add no result, and a cycle has to end.
TEST(ConfigEntryPrecedenceTest, DepthAndRootOrderOverGraphs) {
  const GraphCase cases[] = {
      {"a cycle below a direct dependency",
       {"X"},
       {{"X", {"A"}}, {"A", {"B"}}, {"B", {"A"}}},
       {{"X", {1, 1}}, {"A", {2, 1}}, {"B", {1, 1}}}},
      {"reached from positions 3 and 1",
       {"r1", "absent", "r3"},
       {{"r3", {"P"}}, {"r1", {"P"}}, {"P", {}}},
       {{"r1", {1, 1}}, {"r3", {1, 3}}, {"P", {2, 1}}}},
      {"a direct dependency also reached from an earlier one",
       {"a", "b"},
       {{"a", {"b"}}, {"b", {}}},
       {{"a", {1, 1}}, {"b", {2, 1}}}},
      {"the longest chain sets the depth",
       {"a"},
       {{"a", {"b", "c", "missing"}}, {"b", {"c"}}, {"c", {}}},
       {{"a", {1, 1}}, {"b", {2, 1}}, {"c", {3, 1}}}},
      {"a package nothing reaches",
       {"a", "gone"},
       {{"a", {}}, {"z", {"a"}}},
       {{"a", {2, 1}}, {"z", {1, 5}}}},
  };
  // The graph types below are spelled from the global namespace because a plain `resolve` here
  // finds config_entries::resolve first.
  for (const GraphCase& c : cases) {
    ::kivo::resolve::ResolvedGraph graph;
    for (const auto& [name, dependencies] : c.packages) {
      ::kivo::resolve::ResolvedPackage package;
      package.name = name;
      package.dependencies = dependencies;
      graph.packages.insert_or_assign(name, std::move(package));
    }
    // An ordered map is needed because the position in the table becomes the root order. The
    // dependency values are left at their defaults, as only the names differ between cases.
    types::OrderedMap<config::EffectiveDependency> table;
    for (const std::string& name : c.table) {
      table.insert_or_assign(name, config::EffectiveDependency{});
    }
    EXPECT_EQ(precedence_values(graph, table), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace kivo::compiler::config_entries
