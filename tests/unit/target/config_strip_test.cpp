/*
 * Checks that stale hook and MCP server entries are taken out of a project's harness config files
 * while the user's own content survives. Most tests write JSON into a fresh TempDir, pass an
 * adapter a StaleEntrySet, and then compare bytes, parsed JSON, modification time or diagnostics.
 * A hook record that carries its JSON text is matched exactly, whereas one without text is found
 * by walking the commands for the hook's directory name. A removal that fails returns the records
 * it could not confirm. The last test covers check_existing_config, which validates a config's
 * shape and leaves the file unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "target/opencode/opencode_adapter.hpp"
#include "unit/target/harness_files.hpp"

namespace kivo::target {
namespace {

using namespace harness_files;
using test::read_file;
using test::TempDir;
using test::write_file;

// Derives the keys from the record map, so a test states each key once. A record's value is the
// entry's JSON text, or nullopt when none was recorded, and that difference selects the removal
// rule the tests exercise.
StaleEntrySet hook_set(std::string target, EntryRecords records) {
  StaleEntrySet set{std::move(target), {}, std::move(records), ConfigEntrySurface::Hook};
  // Loops over set.records because the records parameter has already been moved from; reading the
  // parameter here could leave the keys empty.
  for (const auto& [key, text] : set.records) {
    set.keys.insert(key);
  }
  return set;
}

// Works the other way round from hook_set: the keys are given and every record is filled with
// nullopt, since these tests remove servers by name alone.
StaleEntrySet mcp_set(std::string target, std::set<std::string> keys) {
  StaleEntrySet set{std::move(target), std::move(keys), {}, ConfigEntrySurface::Mcp};
  for (const std::string& key : set.keys) {
    set.records.emplace(key, std::nullopt);
  }
  return set;
}

// A record with text removes a group when the group's JSON equals the recorded one, so the user's
// ./mine.sh group in the same event survives. An entry that is missing or changed is reported in
// the diagnostics, but the call still succeeds.
TEST(HarnessConfigStripTest, RecordedEntriesGoByExactMatch) {
  TempDir project;
  std::filesystem::path file = project / ".claude/settings.local.json";
  ConfigEntry pre = hook_entry("fmt", "PreToolUse", {R"j({"hooks": [{"command": "/p/.claude/hooks/fmt/a.sh"}]})j"});
  ConfigEntry stop = hook_entry("fmt", "Stop", {R"j({"hooks": [{"command": "/p/.claude/hooks/fmt/b.sh", "n": 1}]})j"});
  write_file(file, R"j({"other": true, "hooks": {
    "PreToolUse": [{"hooks": [{"command": "./mine.sh"}]}, {"hooks": [{"command": "/p/.claude/hooks/fmt/a.sh"}]}],
    "Stop": [{"hooks": [{"command": "/p/.claude/hooks/fmt/b.sh", "n": 1}]}]}})j");
  Diagnostics diagnostics;
  StaleEntrySet set = hook_set(".claude", {{pre.ownership_key(), recorded(pre)}, {stop.ownership_key(), recorded(stop)}});
  ASSERT_TRUE(adapter_of(".claude").remove_managed_hooks(set, project.path(), diagnostics));
  EXPECT_TRUE(diagnostics.empty());
  // Stop disappears because its array was emptied, while PreToolUse stays for the sake of the
  // user's group.
  EXPECT_TRUE(json_equal(json_doc(read_file(file)),
                         json_doc(R"j({"other": true, "hooks": {"PreToolUse": [{"hooks": [{"command": "./mine.sh"}]}]}})j")));

  // The last entries gone: the events and "hooks" go too, the rest stays.
  write_file(file, R"j({"other": true, "hooks": {"Stop": [{"hooks": [{"command": "/p/.claude/hooks/fmt/b.sh", "n": 1}]}]}})j");
  ASSERT_TRUE(adapter_of(".claude").remove_managed_hooks(set, project.path(), diagnostics));
  // Compares bytes to pin the written layout as well: two-space indentation and no newline at the
  // end.
  EXPECT_EQ(read_file(file), "{\n  \"other\": true\n}");
  ASSERT_EQ(diagnostics.size(), 1u);  // PreToolUse's entry was not there
  diagnostics.clear();

  // An edited copy (one field changed) stays, with one warning, and the
  // file is not rewritten when nothing else went.
  const std::string edited = R"j({"hooks": {"Stop": [{"hooks": [{"command": "/p/.claude/hooks/fmt/b.sh", "n": 1.0}]}]}})j";
  write_file(file, edited);
  // Back-dating the file exposes a rewrite even if it would produce the same bytes.
  test::set_old_mtime(file);
  long long stamp = test::mtime_of(file);
  // Holds the Stop record alone, because the two-entry set would add a second warning for the
  // PreToolUse entry that this file lacks.
  StaleEntrySet stop_only = hook_set(".claude", {{stop.ownership_key(), recorded(stop)}});
  ASSERT_TRUE(adapter_of(".claude").remove_managed_hooks(stop_only, project.path(), diagnostics));
  EXPECT_EQ(read_file(file), edited);
  EXPECT_EQ(test::mtime_of(file), stamp);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].code, "config-divergence");
  EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Warning);
  EXPECT_EQ(diagnostics[0].message, "config-divergence: managed hook `fmt` diverged in target `.claude` at `" +
                                        file.string() +
                                        "`; preserving edited config and appending the package entry");

  // Nothing to strip in a file without "hooks" or in one that is not an
  // object: untouched.
  for (const char* bytes : {R"j({"b": 1,   "a": 2})j", "[1]"}) {
    // The uneven spacing and unsorted members would change in a rewrite, so equal bytes show that
    // none happened. The earlier stamp can be reused because set_old_mtime sets the same time on
    // each call.
    write_file(file, bytes);
    test::set_old_mtime(file);
    ASSERT_TRUE(adapter_of(".claude").remove_managed_hooks(stop_only, project.path(), diagnostics));
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(test::mtime_of(file), stamp);
  }
}

// Without usable text, a hook is recognised by a command path containing its directory, here
// hooks/fmt/. The doubled slash and the backslashes in the input still match, and the event in the
// key does not limit the search: hook:PreToolUse:fmt also clears Stop. A group goes once its last
// command is taken out, but the group and the event that were empty from the start stay.
TEST(HarnessConfigStripTest, WalkRulesForRecordsWithoutText) {
  // An event array as an older kivo and the user left it, for a hook whose
  // record carries no JSON text (or text that is not an array).
  const char* file_text = R"j({"hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"command": "/p/x/hooks/fmt/run.sh"}, {"command": "./user.sh"}]},
      {"hooks": [{"command": "/p/x/hooks//fmt/b.sh"}]},
      "/p/x/hooks/fmt/c.sh",
      {"hooks": [{"command": "/p/x/hooks/other/d.sh"}]},
      {"hooks": []}
    ],
    "Stop": [{"hooks": [{"command": "C:\\p\\x\\hooks\\fmt\\e.sh"}]}],
    "Empty": []
  }})j";
  // What .codex leaves in PreToolUse. The bare string "/p/x/hooks/fmt/c.sh" is gone here but
  // present in claude_result, because .claude leaves a plain string element alone.
  const char* kept_groups = R"j(
      {"matcher": "Bash", "hooks": [{"command": "./user.sh"}]},
      {"hooks": [{"command": "/p/x/hooks/other/d.sh"}]},
      {"hooks": []})j";
  struct Case {
    const char* target;
    std::vector<const char*> files;  // the hook file, then the cleaned file
    std::optional<std::string> record;
    std::string expected;  // empty: untouched
  };
  std::string claude_result = std::string(R"j({"hooks": {"Empty": [], "PreToolUse": [)j") +
                              R"j({"matcher": "Bash", "hooks": [{"command": "./user.sh"}]}, "/p/x/hooks/fmt/c.sh",)j" +
                              R"j({"hooks": [{"command": "/p/x/hooks/other/d.sh"}]}, {"hooks": []}]}})j";
  std::string codex_result = std::string(R"j({"hooks": {"Empty": [], "PreToolUse": [)j") + kept_groups + "]}}";
  // The second row records text that parses as an object instead of an array, and expects the same
  // walk as a record with no text. The .cursor row expects no change at all: a record without text
  // removes nothing there.
  const Case cases[] = {
      {".claude", {"settings.local.json", "settings.json"}, std::nullopt, claude_result},
      {".claude", {"settings.local.json"}, R"j({"not": "an array"})j", claude_result},
      {".codex", {"hooks.json", "codex_hooks.json"}, std::nullopt, codex_result},
      {".cursor", {"hooks.json"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.record.value_or("no text"));
    TempDir project;
    for (const char* name : c.files) {
      // Both files of a row get identical content and are handled by one call, so the loop further
      // down expects the same result in each.
      write_file(project / c.target / name, file_text);
      test::set_old_mtime(project / c.target / name);
    }
    Diagnostics diagnostics;
    ASSERT_TRUE(adapter_of(c.target).remove_managed_hooks(hook_set(c.target, {{"hook:PreToolUse:fmt", c.record}}),
                                                          project.path(), diagnostics));
    EXPECT_TRUE(diagnostics.empty());
    for (const char* name : c.files) {
      SCOPED_TRACE(name);
      std::filesystem::path path = project / c.target / name;
      if (c.expected.empty()) {
        EXPECT_EQ(read_file(path), file_text);
        // This is the time set_old_mtime gave the file. The LL suffixes matter: the product,
        // 10^18, fits in 64 bits but would overflow a 32-bit int.
        EXPECT_EQ(test::mtime_of(path), 1000000000LL * 1000000000LL);
      } else {
        EXPECT_TRUE(json_equal(json_doc(read_file(path)), json_doc(c.expected))) << read_file(path);
      }
    }
  }
}

// Puts a matching entry in the cleaned file alone and removes it twice under the same key, first
// with its text and then with nullopt. The text is the one difference between the two calls, so it
// accounts for their different results.
TEST(HarnessConfigStripTest, CleanedFileTakesOnlyRecordsWithoutText) {
  struct Case {
    const char* target;
    const char* hook_file;
    const char* cleaned_file;
  };
  for (const Case& c : {Case{".claude", "settings.local.json", "settings.json"},
                        Case{".codex", "hooks.json", "codex_hooks.json"}}) {
    SCOPED_TRACE(c.target);
    TempDir project;
    std::string command = std::string("/p/") + c.target + "/hooks/fmt/a.sh";
    // For .claude this yields {"hooks": [{"command": "/p/.claude/hooks/fmt/a.sh"}]}. The same
    // string is both the recorded entry and the file's content, so an exact match would succeed if
    // the cleaned file were searched.
    const std::string group = R"j({"hooks": [{"command": ")j" + command + "\"}]}";
    ConfigEntry entry = hook_entry("fmt", "Stop", {group});
    const std::string shared = R"j({"hooks": {"Stop": [)j" + group + "]}}";
    std::filesystem::path cleaned = project / c.target / c.cleaned_file;
    write_file(cleaned, shared);
    Diagnostics diagnostics;
    ASSERT_TRUE(adapter_of(c.target).remove_managed_hooks(hook_set(c.target, {{entry.ownership_key(), recorded(entry)}}),
                                                          project.path(), diagnostics));
    // A record with text never reaches the cleaned file: neither the missing
    // hook file nor the cleaned one is touched, and no divergence is warned.
    EXPECT_FALSE(std::filesystem::exists(project / c.target / c.hook_file));
    EXPECT_EQ(read_file(cleaned), shared);
    EXPECT_TRUE(diagnostics.empty());
    // The same hook recorded without text is walked out of the cleaned file,
    // still without a warning.
    ASSERT_TRUE(adapter_of(c.target).remove_managed_hooks(hook_set(c.target, {{entry.ownership_key(), std::nullopt}}),
                                                          project.path(), diagnostics));
    // The cleaned file is kept as an empty object, whereas a hook file emptied in the same way is
    // deleted (see AHookFileLeftEmptyGoes).
    EXPECT_EQ(read_file(cleaned), "{}");
    EXPECT_TRUE(diagnostics.empty());
  }
}

// The hook file kivo wrote goes with its last entry (Cursor's format member
// counting for nothing); one that holds the user's members stays.
TEST(HarnessConfigStripTest, AHookFileLeftEmptyGoes) {
  struct Case {
    const char* target;
    const char* file;
    ConfigEntry entry;
  };
  // Cursor's entry is a flat command object under a lowercase event name, while the other two wrap
  // the command in a "hooks" group.
  const Case cases[] = {
      {".cursor", "hooks.json", hook_entry("fmt", "stop", {R"j({"command": "/p/.cursor/hooks/fmt/run.sh"})j"})},
      {".codex", "hooks.json", hook_entry("fmt", "Stop", {R"j({"hooks": [{"command": "/p/.codex/hooks/fmt/a"}]})j"})},
      {".claude", "settings.local.json",
       hook_entry("fmt", "Stop", {R"j({"hooks": [{"command": "/p/.claude/hooks/fmt/a"}]})j"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HarnessAdapter& adapter = adapter_of(c.target);
    StaleEntrySet set = hook_set(c.target, {{c.entry.ownership_key(), recorded(c.entry)}});
    for (const char* before : {"", R"j({"other": 1})j"}) {
      TempDir project;
      std::filesystem::path file = project / c.target / c.file;
      // An empty string stands for no file beforehand, so the adapter has to create it; otherwise
      // the user's member is in place before kivo writes.
      if (*before != '\0') {
        write_file(file, before);
      }
      // Writing through the adapter makes the removal face the real layout, including Cursor's
      // format member, which a hand-written file could miss.
      ASSERT_TRUE(adapter.write_config_entries(ConfigEntryPayload{{c.entry}, c.target}, project.path(), {}));
      Diagnostics diagnostics;
      ASSERT_TRUE(adapter.remove_managed_hooks(set, project.path(), diagnostics));
      EXPECT_TRUE(diagnostics.empty());
      if (*before == '\0') {
        EXPECT_FALSE(std::filesystem::exists(file)) << read_file(file);
      } else {
        std::string kept = read_file(file);
        EXPECT_NE(kept.find("\"other\": 1"), std::string::npos) << kept;
        // The word occurs both as the member name and inside the entry's command path, so its
        // absence shows that both are gone. Substrings are checked instead of the full text
        // because the Cursor file may also hold its format member.
        EXPECT_EQ(kept.find("hooks"), std::string::npos) << kept;
      }
    }
  }
}

// The hook file is handled first and the cleaned file second, and an error carries the records
// still in doubt. Record a has text and b has none, so a failure in the first file returns both,
// while a failure in the second returns b alone.
TEST(HarnessConfigStripTest, FailuresKeepTheUnconfirmedRecords) {
  EntryRecords records{{"hook:Stop:a", std::string("[{\"x\": 1}]")}, {"hook:Stop:b", std::nullopt}};
  for (const char* target : {".claude", ".codex"}) {
    SCOPED_TRACE(target);
    const HarnessAdapter& adapter = adapter_of(target);
    std::filesystem::path first = std::string(target) == ".claude" ? "settings.local.json" : "hooks.json";
    std::filesystem::path second = std::string(target) == ".claude" ? "settings.json" : "codex_hooks.json";
    TempDir project;
    Diagnostics diagnostics;
    // The first file fails: every record stays, the second is not read.
    write_file(project / target / first, "{");
    // This file is broken too, so an error naming the first one shows which is read first.
    write_file(project / target / second, "{");
    auto failed = adapter.remove_managed_hooks(hook_set(target, records), project.path(), diagnostics);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().records, records);
    // Finding the prefix at position 0 is a starts-with test; the parser's own detail follows the
    // prefix and is left unpinned.
    EXPECT_EQ(failed.error().message.rfind("config error: invalid config: " + (project / target / first).string() +
                                               " is not valid JSON: ",
                                           0),
              0u)
        << failed.error().message;
    // The second file fails: only the records it was given stay.
    write_file(project / target / first, "{}");
    // The first file is now a valid object without hooks. Record a is not in it and has no
    // business with the second file, so it counts as settled and drops out of the error.
    failed = adapter.remove_managed_hooks(hook_set(target, records), project.path(), diagnostics);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().records, (EntryRecords{{"hook:Stop:b", std::nullopt}}));
    EXPECT_NE(failed.error().message.find((project / target / second).string()), std::string::npos);
    EXPECT_EQ(read_file(project / target / second), "{");
  }
  // A failed MCP removal keeps every record and the file's bytes.
  TempDir project;
  write_file(project / ".cursor/mcp.json", "[");
  auto failed = adapter_of(".cursor").remove_managed_mcp_servers(mcp_set(".cursor", {"mcp:a", "mcp:b"}), project.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().records, (EntryRecords{{"mcp:a", std::nullopt}, {"mcp:b", std::nullopt}}));
  EXPECT_EQ(read_file(project / ".cursor/mcp.json"), "[");
}

// Runs one table against three adapters that must behave alike. Unlike hook removal, a call that
// finds nothing to take out still rewrites the file in the standard layout: {"b": 1,   "a": 2}
// comes out sorted and indented, and [ ] becomes [].
TEST(HarnessConfigStripTest, McpRemoval) {
  struct Case {
    const char* before;
    std::set<std::string> keys;
    const char* after;  // none: the file is gone
  };
  // In the first row, mcp:srv removes srv and mcp: removes the server whose name is empty. The key
  // mcp:absent matches no server, and srv and hook:x:srv lack the mcp: prefix; these three cause
  // no error and remove nothing more, so keep survives.
  const Case cases[] = {
      {R"j({"mcpServers": {"srv": {}, "keep": {}, "": {}}, "z": 1})j", {"mcp:srv", "mcp:", "mcp:absent", "srv", "hook:x:srv"},
       "{\n  \"mcpServers\": {\n    \"keep\": {}\n  },\n  \"z\": 1\n}"},
      {R"j({"b": 1,   "a": 2})j", {"mcp:srv"}, "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {"[ ]", {"mcp:srv"}, "[]"},
      // Emptied of kivo's servers: the member goes, and the file with it
      // when nothing else is left; an empty member kivo did not empty stays.
      {R"j({"mcpServers": {"srv": {}}, "z": 1})j", {"mcp:srv"}, "{\n  \"z\": 1\n}"},
      {R"j({"mcpServers": {"srv": {}}})j", {"mcp:srv"}, nullptr},
      {R"j({"mcpServers": {}})j", {"mcp:srv"}, "{\n  \"mcpServers\": {}\n}"},
  };
  for (const char* target : {".claude", ".codex", ".cursor"}) {
    const HarnessAdapter& adapter = adapter_of(target);
    // The adapter's file names are relative to the target's directory, so the target is put in
    // front.
    std::filesystem::path file = std::filesystem::path(target) / std::string(adapter.mcp_config_files()[0]);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(target) + " " + c.before);
      TempDir project;
      write_file(project.path() / file, c.before);
      ASSERT_TRUE(adapter.remove_managed_mcp_servers(mcp_set(target, c.keys), project.path()));
      if (c.after == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(project.path() / file));
      } else {
        EXPECT_EQ(read_file(project.path() / file), c.after);
      }
    }
    // With no config file present the removal succeeds and does not create the target's directory.
    TempDir project;
    ASSERT_TRUE(adapter.remove_managed_mcp_servers(mcp_set(target, {"mcp:srv"}), project.path()));
    EXPECT_FALSE(std::filesystem::exists(project / target));
  }
}

// Opencode keeps servers and hooks in one opencode.json, so each kind of removal must leave the
// other's member alone. Its hooks are path strings in event arrays, matched by the hook's
// directory name with either kind of slash. An object holding such a path stays, and so does d,
// which is not an array.
TEST(HarnessConfigStripTest, OpencodePrune) {
  const char* file_text = R"j({"mcpServers": {"srv": {}, "keep": {}}, "hooks": {
    "a": ["/p/.opencode/hooks/fmt/x.ts", "/p/.opencode/hooks/other/y.ts", {"o": "/p/hooks/fmt/z"}],
    "b": ["C:\\p\\hooks\\fmt\\w.ts"],
    "c": [],
    "d": "not an array"}})j";
  struct Case {
    const char* name;
    bool hooks;  // through remove_managed_hooks, with the records' keys
    std::set<std::string> keys;
    const char* expected;
  };
  // The hook row's key names PreToolUse yet clears entries from a and b, so the event plays no
  // part. Array b goes because it was emptied, and c goes although it was empty already, unlike
  // the Empty event in the .claude and .codex walk. The key hook:nocolon has no second colon to
  // set off a hook name and takes nothing out.
  const Case cases[] = {
      {"server", false, {"mcp:srv"},
       R"j({"mcpServers": {"keep": {}}, "hooks": {"a": ["/p/.opencode/hooks/fmt/x.ts", "/p/.opencode/hooks/other/y.ts",
           {"o": "/p/hooks/fmt/z"}], "b": ["C:\\p\\hooks\\fmt\\w.ts"], "c": [], "d": "not an array"}})j"},
      {"hook", true, {"hook:PreToolUse:fmt", "hook:nocolon"},
       R"j({"mcpServers": {"srv": {}, "keep": {}}, "hooks": {"a": ["/p/.opencode/hooks/other/y.ts",
           {"o": "/p/hooks/fmt/z"}], "d": "not an array"}})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    write_file(project / ".opencode/opencode.json", file_text);
    const HarnessAdapter& adapter = adapter_of(".opencode");
    Diagnostics diagnostics;
    EntryRecords records;
    for (const std::string& key : c.keys) {
      records.emplace(key, std::nullopt);
    }
    StaleEntrySet set{".opencode", c.keys, records, c.hooks ? ConfigEntrySurface::Hook : ConfigEntrySurface::Mcp};
    auto done = c.hooks ? adapter.remove_managed_hooks(set, project.path(), diagnostics)
                        : adapter.remove_managed_mcp_servers(set, project.path());
    ASSERT_TRUE(done);
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_TRUE(json_equal(json_doc(read_file(project / ".opencode/opencode.json")), json_doc(c.expected)))
        << read_file(project / ".opencode/opencode.json");
  }
  // "hooks" emptied goes; a file rewritten in the written layout even when
  // nothing was there; one that is not an object or missing is left alone.
  TempDir project;
  std::filesystem::path file = project / ".opencode/opencode.json";
  write_file(file, R"j({"hooks": {"e": ["/p/hooks/fmt/x"]},   "z": 1})j");
  // prune_config is given the .opencode directory, not the file, and finds opencode.json inside
  // it.
  ASSERT_TRUE(opencode::prune_config({"hook:Stop:fmt"}, project / ".opencode"));
  EXPECT_EQ(read_file(file), "{\n  \"z\": 1\n}");
  write_file(file, "[1,2]");
  ASSERT_TRUE(opencode::prune_config({"mcp:srv"}, project / ".opencode"));
  // The array keeps its compact spacing, so it was not written out again, unlike the [ ] case in
  // McpRemoval.
  EXPECT_EQ(read_file(file), "[1,2]");
  // The last server gone from a file of nothing else: the file goes; an
  // empty member that nothing was taken from stays.
  write_file(file, R"j({"mcpServers": {"srv": {}}})j");
  ASSERT_TRUE(opencode::prune_config({"mcp:srv"}, project / ".opencode"));
  EXPECT_FALSE(std::filesystem::exists(file));
  write_file(file, R"j({"mcpServers": {}})j");
  // Both kinds of key are passed, yet neither takes anything out, so the empty member stays and
  // just the layout changes.
  ASSERT_TRUE(opencode::prune_config({"mcp:srv", "hook:Stop:fmt"}, project / ".opencode"));
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {}\n}");
  ASSERT_TRUE(opencode::prune_config({"mcp:srv"}, project / "absent"));
  EXPECT_FALSE(std::filesystem::exists(project / "absent"));
  // Goes through the adapter again, because the records to keep are part of its error.
  write_file(file, "{");
  auto failed = adapter_of(".opencode").remove_managed_mcp_servers(mcp_set(".opencode", {"mcp:srv"}), project.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().records, (EntryRecords{{"mcp:srv", std::nullopt}}));
}

// For these targets both removals report success, and the tree is still empty after both have run,
// so not even a target directory is created.
TEST(HarnessConfigStripTest, TargetsWithoutFilesTouchNothing) {
  TempDir project;
  for (const char* target : {".pi", ".agents"}) {
    Diagnostics diagnostics;
    EXPECT_TRUE(adapter_of(target).remove_managed_hooks(hook_set(target, {{"hook:Stop:a", std::nullopt}}),
                                                        project.path(), diagnostics));
    EXPECT_TRUE(adapter_of(target).remove_managed_mcp_servers(mcp_set(target, {"mcp:a"}), project.path()));
  }
  EXPECT_TRUE(test::tree_of(project.path()).empty());
}

// A missing file, a directory, or an object whose mcpServers is an object and whose hooks is an
// object of arrays passes; either member may be absent.
TEST(HarnessConfigStripTest, CheckExistingConfig) {
  struct Case {
    const char* bytes;  // null: a directory
    const char* message;  // after the path; empty for success
  };
  // Where a file has two faults, the row pins which one is reported. mcpServers comes before
  // hooks, and hooks.a comes before hooks.b although b is first in the text, so events are checked
  // in sorted order.
  const Case cases[] = {
      {R"j({"mcpServers": {}, "hooks": {"a": []}, "x": 1})j", ""},
      {nullptr, ""},
      {"[]", " is not a JSON object"},
      {R"j({"mcpServers": [], "hooks": 1})j", ": mcpServers is not an object"},
      {R"j({"hooks": 1})j", ": hooks is not an object"},
      {R"j({"hooks": {"b": 1, "a": {}, "c": []}})j", ": hooks.a is not an array"},
      {"{", " is not valid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes == nullptr ? "directory" : c.bytes);
    TempDir project;
    std::filesystem::path file = project / ".claude/.mcp.json";
    if (c.bytes == nullptr) {
      std::filesystem::create_directories(file);
    } else {
      write_file(file, c.bytes);
    }
    Result<void> checked = check_existing_config(file);
    if (std::string_view(c.message).empty()) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      // The message column starts with its own space or colon because it follows the path
      // directly, as in "<path> is not a JSON object". Comparing just the start leaves room for
      // the parser's detail in the last row.
      EXPECT_EQ(checked.error().message().rfind("config error: invalid config: " + file.string() + c.message, 0), 0u)
          << checked.error().message();
    }
    if (c.bytes != nullptr) {
      // Checked for accepted and rejected files alike, so the check must not normalise the layout
      // of what it reads.
      EXPECT_EQ(read_file(file), c.bytes);
    }
  }
  EXPECT_TRUE(check_existing_config("/nonexistent/.mcp.json"));
}

}  // namespace
}  // namespace kivo::target
