/*
 * Runs the harness adapters against files in temporary project folders and checks what a
 * configuration write reports, what it leaves on disk and what a later removal restores. A payload
 * of server and hook entries goes into write_config_entries together with the recorded ownership
 * keys and a force flag; the result is either an outcome listing written files and kept or adopted
 * servers, or an error with an exact message. Contents are compared as bytes where a file must
 * stay untouched and as parsed JSON where only the values matter. Tests share no files, since each
 * creates its own folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/file.hpp"

#include "support/golden.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/target/harness_files.hpp"

namespace kivo::target {
namespace {

using namespace harness_files;
using test::read_file;
using test::TempDir;
using test::write_file;

// The golden test copies this file's bytes into a harness's files before its second pass, so
// editing the package file changes the expected ".real" goldens.
const std::filesystem::path k_real_settings =
    std::filesystem::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents/.claude/settings.local.json";

// One server with two environment references, declared out of key order,
// and one hook entry for the harness's own event.
ConfigEntryPayload sample_payload(std::string_view target) {
  // The order of entries is relied on: the round-trip test takes the server from index 0 and the
  // hook from index 1.
  ConfigEntryPayload payload;
  payload.target = std::string(target);
  payload.entries.push_back(
      mcp_entry("docs", "npx", {"-y", "@acme/docs-mcp"}, {{"ZETA_TOKEN", "ACME_TOKEN"}, {"API_BASE", "ACME_BASE"}}));
  // This path is plain text inside the hook command and names no file in the temporary folder.
  // Keeping it fixed, such as /project/.claude/hooks/fmt/run.sh, makes the golden output the same
  // on every run.
  std::string dir = "/project/" + std::string(target) + "/hooks/fmt/run.sh";
  // Cursor's hook element is a flat object with a command, while the other targets get a matcher
  // group whose inner list holds the command. The event name differs as well, so both parts must
  // change together.
  if (target == ".cursor") {
    payload.entries.push_back(hook_entry("fmt", "beforeShellExecution", {"{\"command\": \"" + dir + "\"}"}));
  } else {
    std::string group = "{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"" + dir + "\"}]}";
    payload.entries.push_back(hook_entry("fmt", "PreToolUse", {group}));
  }
  return payload;
}

// Each adapter is run twice, first with its files absent and then with real settings already in
// place, and every resulting file is compared with its own golden.
TEST(HarnessConfigWriteTest, GoldenFilesPerAdapter) {
  for (const HarnessAdapter* adapter : all_adapters()) {
    std::string target(adapter->target_dir());
    for (bool real : {false, true}) {
      SCOPED_TRACE(target + (real ? " into the real settings" : " into missing files"));
      TempDir project;
      // Roles and files run in parallel: the role at an index names the golden for the file at
      // that index, so always push to both.
      std::vector<std::string> roles;
      std::vector<std::filesystem::path> files;
      // Servers go first because the list is later compared with the reported written files in
      // order. An adapter without such a file adds nothing, and both lists may stay empty.
      if (!adapter->mcp_config_files().empty()) {
        roles.push_back("mcp");
        files.push_back(project / target / adapter->mcp_config_files()[0]);
      }
      if (!adapter->hook_config_files().empty()) {
        roles.push_back("hooks");
        files.push_back(project / target / adapter->hook_config_files()[0]);
      }
      // The same settings text goes into the server file and the hook file, so each write has to
      // merge into members it did not create.
      if (real) {
        for (const auto& file : files) {
          write_file(file, read_file(k_real_settings));
        }
      }
      Result<ConfigWriteOutcome> outcome = adapter->write_config_entries(sample_payload(target), project.path(), {});
      ASSERT_TRUE(outcome) << outcome.error().message();
      // Vector equality checks order as well as content, and for an adapter without files it
      // demands an empty report.
      EXPECT_EQ(outcome->written, files);
      EXPECT_TRUE(outcome->kept_servers.empty());
      EXPECT_TRUE(outcome->adopted_servers.empty());
      if (files.empty()) {
        // ".pi" and ".agents" keep no configuration file: not even the folder appears.
        EXPECT_FALSE(std::filesystem::exists(project / target));
      }
      for (std::size_t i = 0; i < files.size(); ++i) {
        // Dropping the leading dot gives the folder name: ".claude" with role "mcp" in the real
        // pass reads harness-files/claude/mcp.real.json.
        test::expect_golden("harness-files/" + target.substr(1) + "/" + roles[i] + (real ? ".real" : ".missing") +
                                ".json",
                            read_file(files[i]));
      }
    }
  }
}

TEST(HarnessConfigWriteTest, CursorVersionIsOneOnEveryHookWriteOnly) {
  TempDir project;
  const HarnessAdapter& cursor = adapter_of(".cursor");
  // Starting from version 2 makes both halves visible: a servers-only write must leave the 2
  // alone, and a hook write must turn it into 1.
  write_file(project / ".cursor/hooks.json", "{\"version\": 2, \"hooks\": {}}");
  ConfigEntryPayload mcp_only{{mcp_entry("docs", "npx", {})}, ".cursor"};
  ASSERT_TRUE(cursor.write_config_entries(mcp_only, project.path(), {}));
  // Compared as bytes, so even a rewrite that changed only the layout would fail here.
  EXPECT_EQ(read_file(project / ".cursor/hooks.json"), "{\"version\": 2, \"hooks\": {}}");
  ConfigEntryPayload hooks{{hook_entry("fmt", "stop", {"{\"command\": \"x\"}"})}, ".cursor"};
  ASSERT_TRUE(cursor.write_config_entries(hooks, project.path(), {}));
  JsonDocument written = json_doc(read_file(project / ".cursor/hooks.json"));
  EXPECT_TRUE(json_equal(member(written, "version"), json_doc("1")));
}

// A user's file with its own servers, hooks under the event kivo uses and
// under another, other members, and values that a careless model changes.
constexpr std::string_view k_user_file = R"j({
  "permissions": {"allow": ["Bash(ls)"], "deny": []},
  "odd": {"float": 1.0, "neg": -1, "max": 18446744073709551615, "nul": "\u0000", "text": "grüße ✓ 日本",
          "empty": [], "nested": [[1, [2, []]], {}, [[]]]},
  "mcpServers": {"mine": {"command": "my-server", "args": []}, "zeta": {"command": "z", "args": ["1"]}},
  "hooks": {
    "PreToolUse": [{"matcher": "Write", "hooks": [{"type": "command", "command": "./mine.sh"}]}, "user-string"],
    "beforeShellExecution": [{"command": "./mine.sh"}],
    "Stop": [{"hooks": [{"type": "command", "command": "./stop.sh"}]}]
  },
  "version": 1
})j";

// Writes the sample entries into a user's file, repeats the server write, then removes both
// entries and expects the user's values back. The steps build on each other, so their order
// matters.
TEST(HarnessConfigWriteTest, RoundTripKeepsTheUsersFile) {
  for (std::string_view target : {".claude", ".codex", ".cursor", ".opencode"}) {
    SCOPED_TRACE(target);
    TempDir project;
    const HarnessAdapter& adapter = adapter_of(target);
    std::vector<std::filesystem::path> files;
    // Server files come before hook files, which is why index 0 below is the server file and index
    // 1, where present, the hook file.
    for (auto list : {adapter.mcp_config_files(), adapter.hook_config_files()}) {
      for (std::string_view name : list) {
        files.push_back(project / std::string(target) / std::string(name));
        write_file(files.back(), k_user_file);
      }
    }
    ConfigEntryPayload payload = sample_payload(target);
    const auto& hook = std::get<ConfigEntry::Hook>(payload.entries[1].value);
    // The hook's record is taken from the payload before the write and handed to the removal
    // later, under the entry's ownership key.
    EntryRecords hook_records{{payload.entries[1].ownership_key(), recorded(payload.entries[1])}};

    ASSERT_TRUE(adapter.write_config_entries(payload, project.path(), {}));
    JsonDocument after_write = json_doc(read_file(files[0]));
    EXPECT_TRUE(has_member(member(after_write, "mcpServers"), "docs"));
    EXPECT_TRUE(has_member(member(after_write, "mcpServers"), "mine"));
    // OpenCode keeps no hook file, so its list has one element and there is no second file to
    // read.
    if (files.size() > 1) {
      JsonDocument hooks_file = json_doc(read_file(files[1]));
      const std::vector<JsonDocument>& list = member(member(hooks_file, "hooks"), hook.event).items();
      // The user's elements keep their places; kivo's come after them.
      JsonDocument original = json_doc(k_user_file);
      const std::vector<JsonDocument>& original_list = member(member(original, "hooks"), hook.event).items();
      // For PreToolUse the user has two elements, an object and a bare string, so three are
      // expected; Cursor's event has one, so two. Stopping here on a mismatch also protects the
      // indexing below.
      ASSERT_EQ(list.size(), original_list.size() + 1);
      for (std::size_t i = 0; i < original_list.size(); ++i) {
        EXPECT_TRUE(json_equal(list[i], original_list[i]));
      }
      EXPECT_TRUE(json_equal(list.back(), hook.entries[0]));
    }

    // A second identical write of the servers leaves the bytes and the time stamp.
    std::string bytes = read_file(files[0]);
    // An old time stamp makes any rewrite show up, even one finished within the same clock tick as
    // the first write.
    test::set_old_mtime(files[0]);
    long long stamp = test::mtime_of(files[0]);
    // Leaving the hook out limits the repeat to the server file, whose bytes and stamp are checked
    // next.
    ConfigEntryPayload servers_only{{payload.entries[0]}, std::string(target)};
    ASSERT_TRUE(adapter.write_config_entries(servers_only, project.path(), {{"mcp:docs"}, false}));
    EXPECT_EQ(read_file(files[0]), bytes);
    EXPECT_EQ(test::mtime_of(files[0]), stamp);

    Diagnostics diagnostics;
    // The server is named by its key with no recorded content, whereas the hook set below carries
    // the record made earlier.
    StaleEntrySet mcp{std::string(target), {"mcp:docs"}, {{"mcp:docs", std::nullopt}}, ConfigEntrySurface::Mcp};
    ASSERT_TRUE(adapter.remove_managed_mcp_servers(mcp, project.path()));
    StaleEntrySet hooks{std::string(target), {hook_records.begin()->first}, hook_records, ConfigEntrySurface::Hook};
    // Called for OpenCode too, where no hook was written to a file; it must still succeed and
    // report no diagnostics.
    ASSERT_TRUE(adapter.remove_managed_hooks(hooks, project.path(), diagnostics));
    EXPECT_TRUE(diagnostics.empty());
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      EXPECT_TRUE(json_equal(json_doc(read_file(file)), json_doc(k_user_file))) << read_file(file);
    }
  }
}

TEST(HarnessConfigWriteTest, RefusedFilesStayAsTheyAre) {
  struct Case {
    const char* bytes;
    const char* surface;  // which write reads the file
    const char* message;  // after the file's path
  };
  // Positions count from one: in the comment case the first slash is the ninth character, hence
  // column 9. 1e400 lies beyond the range of a double, which ends near 1.8e308. The last case
  // shows that a duplicate is refused even in a member the hook write has no interest in.
  const Case cases[] = {
      {"{", "mcp",
       " is not valid JSON: parse error at line 1, column 2: syntax error while parsing object key - unexpected end of "
       "input; expected string literal"},
      {"", "mcp",
       " is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"\xEF\xBB\xBF{}", "mcp", " is not valid JSON: byte-order mark is not allowed at the start of JSON text"},
      {"[]", "mcp", " is not a JSON object"},
      {"{\"a\": 1 // note\n}", "mcp",
       " is not valid JSON: parse error at line 1, column 9: syntax error while parsing object - invalid literal; "
       "last read: '1 /'; expected '}'"},
      {"{\"mcpServers\": \"x\"}", "mcp", ": mcpServers is not an object"},
      {"{\"hooks\": \"x\"}", "hook", ": hooks is not an object"},
      {"{\"hooks\": {\"PreToolUse\": {}}}", "hook", ": hooks.PreToolUse is not an array"},
      {"{\"n\": 1e400}", "mcp", " is not valid JSON: number overflow parsing '1e400'"},
      {"{\"mcpServers\": {\"user\": {\"command\": \"a\"}, \"user\": {\"command\": \"b\"}}}", "mcp",
       " is not valid JSON: duplicate key `user`"},
      {"{\"permissions\": {}, \"hooks\": {}, \"permissions\": {}}", "hook", " is not valid JSON: duplicate key `permissions`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir project;
    ConfigEntryPayload payload = sample_payload(".claude");
    // In a hook case .claude/.mcp.json is absent, so the server part finds nothing to refuse and
    // the error must name the settings file.
    std::filesystem::path file =
        project / (std::string_view(c.surface) == "mcp" ? ".claude/.mcp.json" : ".claude/settings.local.json");
    write_file(file, c.bytes);
    Result<ConfigWriteOutcome> outcome = adapter_of(".claude").write_config_entries(payload, project.path(), {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "config error: invalid config: " + file.string() + c.message);
    // A refusal must leave the original bytes, including input that is empty or not JSON at all.
    EXPECT_EQ(read_file(file), c.bytes);
    if (std::string_view(c.surface) == "mcp") {
      // The hook file is not touched when the MCP file fails.
      EXPECT_FALSE(std::filesystem::exists(project / ".claude/settings.local.json"));
    }
  }
}

// A checkout can bring any of these where a harness file stands: each is
// refused by name, never waited on nor read without end, and stays.
TEST(HarnessConfigWriteTest, FilesThatAreNoSmallRegularFilesAreRefused) {
  TempDir project;
  std::filesystem::path file = project / ".claude/.mcp.json";
  struct Case {
    const char* what;
    // Returns void because the ASSERT macros used inside the lambdas need a void function. The
    // lambdas capture the path by reference, so it has to outlive the table.
    std::function<void()> make;
    std::string message;
  };
  const std::string unsupported = "read file failed for " + file.string() + ": unsupported filesystem entry: " + file.string();
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, unsupported},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, unsupported},
      {"too large",
       [&] {
         write_file(file, "");
         // Growing the empty file sets its size to one byte over the limit without writing that
         // much data.
         ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(platform::fs::k_max_document_bytes + 1)), 0);
       },
       "read file failed for " + file.string() + ": file larger than 16 MiB: " + file.string()},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(file.parent_path());
    // All cases share one path, so the previous entry has to go first. Removing a symbolic link
    // deletes the link and not /dev/zero, and on the first pass, with nothing there, the call just
    // returns false.
    std::filesystem::remove(file);
    c.make();
    Result<ConfigWriteOutcome> outcome =
        adapter_of(".claude").write_config_entries(sample_payload(".claude"), project.path(), {});
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error().message(), c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(project / ".claude/settings.local.json")) << c.what;
  }
  // Looks at what the last case left behind, so the oversized file must stay at the end of the
  // table.
  EXPECT_EQ(std::filesystem::file_size(file), platform::fs::k_max_document_bytes + 1);
}

// Decides who owns a server whose name is already in the file: without a matching record or force,
// a differing definition stays the user's and is reported as kept.
TEST(HarnessConfigWriteTest, UsersOwnServerOfTheSameName) {
  struct Case {
    const char* name;
    const char* existing;  // the file's "docs"
    std::set<std::string> recorded;
    bool force;
    const char* expected;  // the file's "docs" afterwards
    std::vector<std::string> kept, adopted;
  };
  // Must equal what the "docs" entry below produces: the pair K and V becomes "K": "${V}".
  // Otherwise the identical case would turn into a conflict.
  const char* ours = R"j({"args": [], "command": "npx", "env": {"K": "${V}"}})j";
  const char* theirs = R"j({"args": ["--mine"], "command": "npx"})j";
  // Adopted is reported only when force replaces a definition that is not ours; recorded or
  // identical servers appear in neither list. Keys match whole, so "mcp:doc" and the bare "docs"
  // do not cover "mcp:docs".
  const Case cases[] = {
      {"kept without force", theirs, {}, false, theirs, {"docs"}, {}},
      {"taken over with force", theirs, {}, true, ours, {}, {"docs"}},
      {"identical counts as ours", ours, {}, false, ours, {}, {}},
      {"recorded is ours", theirs, {"mcp:docs", "hook:Stop:x"}, false, ours, {}, {}},
      {"recorded under another key is not", theirs, {"mcp:doc", "docs"}, false, theirs, {"docs"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    std::filesystem::path file = project / ".claude/.mcp.json";
    write_file(file, std::string(R"j({"mcpServers": {"other": {"command": "o", "args": []}, "docs": )j") + c.existing +
                         "}}");
    // The second server has no conflict and must be written even when "docs" is kept, so one kept
    // name does not hold back the rest.
    ConfigEntryPayload payload{{mcp_entry("docs", "npx", {}, {{"K", "V"}}), mcp_entry("new", "n", {})}, ".claude"};
    Result<ConfigWriteOutcome> outcome =
        adapter_of(".claude").write_config_entries(payload, project.path(), {c.recorded, c.force});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kept_servers, c.kept);
    EXPECT_EQ(outcome->adopted_servers, c.adopted);
    JsonDocument servers = member(json_doc(read_file(file)), "mcpServers");
    EXPECT_TRUE(json_equal(member(servers, "docs"), json_doc(c.expected))) << read_file(file);
    EXPECT_TRUE(has_member(servers, "other"));
    EXPECT_TRUE(has_member(servers, "new"));
  }
}

// Uses a hook that runs just before a file is replaced to play the part of another writer, once
// for a single change and once for a change on every attempt.
TEST(HarnessConfigWriteTest, ChangeBetweenReadAndReplaceSurvives) {
  TempDir project;
  std::filesystem::path file = project / ".claude/settings.local.json";
  write_file(file, R"j({"permissions": {"allow": []}})j");
  int calls = 0;
  {
    // The harness writes its own settings once while kivo works.
    BeforeReplace seam([&](const std::filesystem::path& path) {
      EXPECT_EQ(path, file);
      // Only the first call changes the file. That attempt is given up and the merge starts again
      // from the new content; the second call changes nothing, so the replace goes through and the
      // count ends at 2.
      if (++calls == 1) {
        write_file(path, R"j({"permissions": {"allow": ["Bash(ls)"]}})j");
      }
    });
    ConfigEntryPayload payload{{hook_entry("fmt", "Stop", {R"j({"hooks": []})j"})}, ".claude"};
    ASSERT_TRUE(adapter_of(".claude").write_config_entries(payload, project.path(), {}));
  }
  EXPECT_EQ(calls, 2);
  JsonDocument written = json_doc(read_file(file));
  // Both sides survive: "Bash(ls)" from the other writer and the Stop hook from the payload.
  EXPECT_TRUE(json_equal(written, json_doc(R"j({"permissions": {"allow": ["Bash(ls)"]}, "hooks": {"Stop": [{"hooks": []}]}})j")));

  // A file that keeps changing is left to the other writer.
  int round = 0;
  // The first hook has gone out of scope by now, so only this one runs. It writes new content on
  // every call, so no attempt finds the file as it was read.
  BeforeReplace seam([&](const std::filesystem::path& path) {
    write_file(path, "{\"round\": " + std::to_string(++round) + "}");
  });
  ConfigEntryPayload payload{{hook_entry("fmt", "Stop", {R"j({"hooks": []})j"})}, ".claude"};
  Result<ConfigWriteOutcome> outcome = adapter_of(".claude").write_config_entries(payload, project.path(), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "replace file failed for " + file.string() +
                ": another program changed it twice while kivo was updating it; it keeps that program's content");
  // Round 2 is the last content, which shows that exactly two attempts were made and neither
  // replaced the other writer's file.
  EXPECT_EQ(read_file(file), "{\"round\": 2}");
}

TEST(HarnessConfigWriteTest, OnlyTheKindsAHarnessKeepsInFiles) {
  TempDir project;
  // MCP servers only: no hook file appears.
  ConfigEntryPayload servers{{mcp_entry("docs", "npx", {})}, ".codex"};
  Result<ConfigWriteOutcome> outcome = adapter_of(".codex").write_config_entries(servers, project.path(), {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->written, std::vector<std::filesystem::path>{project / ".codex/codex_mcp.json"});
  EXPECT_FALSE(std::filesystem::exists(project / ".codex/hooks.json"));
  // OpenCode's hooks are plugin files: hook entries alone write nothing.
  ConfigEntryPayload hooks{{hook_entry("fmt", "PreToolUse", {"{}"})}, ".opencode"};
  // Having nowhere to put the entries is not an error: the call succeeds with an empty written
  // list and does not create the harness folder.
  outcome = adapter_of(".opencode").write_config_entries(hooks, project.path(), {});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->written.empty());
  EXPECT_FALSE(std::filesystem::exists(project / ".opencode"));
}

}  // namespace
}  // namespace kivo::target
