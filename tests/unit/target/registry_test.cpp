/*
 * Pins the fixed answers of the registered adapters and the way one is looked up by directory
 * name. The first test walks the registry in step with a table, so the table's order is the
 * registry's order, and the lookup test relies on the same positions. The event test then
 * spot-checks the contents of the lists whose sizes the table gives. A new adapter or a changed
 * event list has to be entered here as well.
 */
#include "target/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "target/pi_adapter.hpp"

namespace kivo::target {
namespace {

// Copies the views into strings so that a list can be compared with the table's vectors.
std::vector<std::string> texts(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// Folds a refused destination into the text "none", so that accepted and refused names go through
// the same string comparison.
std::string destination(const HarnessAdapter& adapter, types::ItemKind kind, std::string_view name) {
  auto dest = adapter.item_destination(kind, name);
  return dest ? dest->str() : "none";
}

TEST(HarnessAdapterTest, ConstantAnswersOfTheSixAdapters) {
  // Absent optionals are written as 0 or "", and the checks turn the adapter's answer into the
  // same form with value_or.
  struct Expected {
    const char* debug;
    const char* dir;
    std::size_t events;  // 0: none
    HookMode mode;
    const char* plugin;  // for the hook fmt; "" for none
    const char* harness;  // "" for none
    std::vector<std::string> mcp_files, hook_files, extra_files;
  };
  const Expected table[] = {
      {"AgentsAdapter", ".agents", 0, HookMode::Unsupported, "", "", {}, {}, {}},
      {"ClaudeAdapter", ".claude", 29, HookMode::NativeConfig, "", "claude", {".mcp.json"}, {"settings.local.json"},
       {"settings.json"}},
      {"CodexAdapter", ".codex", 10, HookMode::NativeConfig, "", "codex", {"codex_mcp.json"}, {"hooks.json"},
       {"codex_hooks.json"}},
      {"OpencodeAdapter", ".opencode", 0, HookMode::PluginFile, "plugins/kivo-fmt.ts", "opencode", {"opencode.json"},
       {}, {"opencode.json"}},
      {"PiAdapter", ".pi", 0, HookMode::PluginFile, "extensions/kivo-fmt.ts", "pi", {}, {}, {}},
      {"CursorAdapter", ".cursor", 21, HookMode::NativeConfig, "", "cursor", {"mcp.json"}, {"hooks.json"}, {}},
  };
  std::span<const HarnessAdapter* const> adapters = all_adapters();
  // Has to stop the test on a mismatch: the loop indexes `table` by the registry's size and would
  // read past its end if an adapter were added.
  ASSERT_EQ(adapters.size(), std::size(table));
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const HarnessAdapter& adapter = *adapters[i];
    const Expected& want = table[i];
    SCOPED_TRACE(want.debug);
    EXPECT_EQ(adapter.debug_name(), want.debug);
    EXPECT_EQ(adapter.target_dir(), want.dir);
    auto events = adapter.native_hook_events();
    // Presence is checked apart from the size, so an adapter without events must answer with no
    // list at all, not with an empty one.
    EXPECT_EQ(events.has_value(), want.events != 0);
    EXPECT_EQ(events ? events->size() : 0, want.events);
    EXPECT_EQ(adapter.hook_mode(), want.mode);
    EXPECT_EQ(adapter.hook_plugin_path("fmt").value_or(""), want.plugin);
    EXPECT_EQ(std::string(adapter.harness_name().value_or("")), want.harness);
    EXPECT_EQ(texts(adapter.mcp_config_files()), want.mcp_files);
    EXPECT_EQ(texts(adapter.hook_config_files()), want.hook_files);
    EXPECT_EQ(texts(adapter.extra_config_files()), want.extra_files);

    // Skills land in the same place for all six adapters. The other four kinds have a destination
    // only under `.agents`.
    bool agents = want.dir == std::string_view(".agents");
    EXPECT_EQ(destination(adapter, types::ItemKind::Skill, "review"), "skills/review");
    EXPECT_EQ(destination(adapter, types::ItemKind::Agent, "review"), agents ? "agents/review.md" : "none");
    EXPECT_EQ(destination(adapter, types::ItemKind::Agent, "__kivo_probe__"),
              agents ? "agents/__kivo_probe__.md" : "none");
    EXPECT_EQ(destination(adapter, types::ItemKind::Hook, "fmt"), agents ? "hooks/fmt" : "none");
    EXPECT_EQ(destination(adapter, types::ItemKind::McpServer, "gh"), agents ? "mcp/gh" : "none");
    EXPECT_EQ(destination(adapter, types::ItemKind::BootstrapDoc, "core"),
              agents ? "bootstrap/core/BOOTSTRAP.md" : "none");
    // Names that would not land where their text says land nowhere.
    for (const char* bad : {"..", ".", "a/../b", "../x", "", "a\\b", "x/"}) {
      // A skill's name is the end of its path, so ".." would give "skills/..", which is the target
      // directory itself, and "" would give "skills/".
      EXPECT_EQ(destination(adapter, types::ItemKind::Skill, bad), "none") << bad;
    }
    // Fewer names than for skills, because the suffix changes what some of them mean: ".." becomes
    // "agents/...md", an ordinary file name.
    for (const char* bad : {"a/../b", "../x", "a\\b"}) {
      EXPECT_EQ(destination(adapter, types::ItemKind::Agent, bad), "none") << bad;
    }

    Diagnostics diagnostics;
    // The event is "Nope" and the hook has no entries. Even the three adapters with an event list
    // must stay silent about it.
    adapter.check_hook_entries({ConfigEntry{ConfigEntry::Hook{"fmt", "Nope", {}}}}, diagnostics);
    EXPECT_TRUE(diagnostics.empty());
  }
  EXPECT_EQ(pi_extension_path("a b"), "extensions/kivo-a b.ts") << "the name goes in unchanged";
}

TEST(HarnessAdapterTest, EventAllowlistsAreCaseSensitiveData) {
  // Dereferences both the adapter and its event list unchecked, so it may be called only for
  // directories that have a list, as the three used here do.
  auto has = [](std::string_view dir, std::string_view event) {
    auto events = find_adapter(all_adapters(), dir)->native_hook_events();
    return std::find(events->begin(), events->end(), event) != events->end();
  };
  EXPECT_TRUE(has(".claude", "Stop"));
  EXPECT_TRUE(has(".codex", "Stop"));
  EXPECT_FALSE(has(".cursor", "Stop"));
  EXPECT_TRUE(has(".cursor", "stop"));
  // The first and last names, with the count of 29 from the table, pin both ends of the list.
  auto claude = *find_adapter(all_adapters(), ".claude")->native_hook_events();
  EXPECT_EQ(claude.front(), "SessionStart");
  EXPECT_EQ(claude.back(), "SessionEnd");
  auto cursor = *find_adapter(all_adapters(), ".cursor")->native_hook_events();
  EXPECT_EQ(cursor.front(), "beforeShellExecution");
  EXPECT_EQ(cursor.back(), "workspaceOpen");
}

TEST(HarnessAdapterTest, FindAdapterComparesBytes) {
  std::span<const HarnessAdapter* const> adapters = all_adapters();
  // Compares addresses, so the lookup must return the registry's own object, at the place the
  // table above gives it.
  EXPECT_EQ(find_adapter(adapters, ".claude"), adapters[1]);
  EXPECT_EQ(find_adapter(adapters, ".agents"), adapters[0]);
  EXPECT_EQ(find_adapter(adapters, ".cursor"), adapters[5]);
  for (const char* name : {"claude", ".Claude", ".claude/", "./.claude", " .claude", ""}) {
    EXPECT_EQ(find_adapter(adapters, name), nullptr) << name;
  }
  // The explicit length keeps the NUL in the view. Without it the view would end at ".pi" and
  // match.
  EXPECT_EQ(find_adapter(adapters, std::string_view(".pi\0", 4)), nullptr);
  // Dropping the first two adapters removes `.agents` and `.claude`.
  EXPECT_EQ(find_adapter(adapters.subspan(2), ".claude"), nullptr) << "only the list given";
  EXPECT_EQ(all_adapters().data(), adapters.data()) << "one shared registry";
}

}  // namespace
}  // namespace kivo::target
