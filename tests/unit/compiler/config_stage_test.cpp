/*
 * Runs the config-entry stage against throwaway projects and checks the files it leaves, the
 * diagnostics in order and the ownership records it returns. A StageHarness carries its lock from
 * one apply to the next, so a test lays down items and installed hook copies first and syncs
 * afterwards. Many tests sync twice under the same expectations: the second pass starts from the
 * files and lock of the first, which shows whether the stage settles or repeats its warning.
 * Servers and .claude hooks land in shared JSON files, while .opencode and .pi hooks become plugin
 * files tracked as lock outputs. RemoveStaleEntriesReportsEachOutcome skips the sync and calls the
 * removal step with hand-built input.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config_stage_fixture.hpp"
#include "hash/sha256.hpp"
#include "target/registry.hpp"

namespace kivo::compiler::config_entries::stage_test {
namespace {

using nlohmann::json;

// The token is given as a reference to an environment variable, not as a value, so each target's
// own way of writing such a reference shows up in its file.
constexpr std::string_view k_server =
    "command = \"npx\"\nargs = [\"-y\", \"srv\"]\n[env]\nGH_TOKEN = { from = \"env\", var = \"KIVO_TEST_TOKEN\" }\n";

// Parses afresh and returns by value, so indexing the result never touches the file. A missing key
// indexed with [] yields null and fails the comparison; a missing or malformed file does not get
// that far, as the parse throws on invalid text.
json json_at(const StageHarness& harness, std::string_view rel) { return json::parse(harness.read(rel)); }

// The owned entries of one target, keys only.
std::vector<std::string> owned_keys(const ConfigEntryOutcome& outcome, const std::string& target) {
  std::vector<std::string> keys;
  // A target with no records gives an empty list, the same as a target whose record map is empty.
  // Tests that must tell the two apart look at owned_entries itself.
  if (auto found = outcome.owned_entries.find(target); found != outcome.owned_entries.end()) {
    for (const auto& [key, text] : found->second) {
      keys.push_back(key);
    }
  }
  return keys;
}

// A project with the hook `guard` for ".claude", copied into the target.
void add_guard(StageHarness& harness) {
  // The source has to exist before install_hook, which copies hooks/guard from it. No guard.sh is
  // created: the fragment only mentions it in a command string, and the command is compared as
  // text, never run.
  write_hook(harness.root, "guard", "[targets.\".claude\"]\n", {{"claude.json", k_guard_fragment}});
  harness.install_hook(harness.root, "guard", {".claude"});
}

// The variables are members so that they are in place before the test body and before any member
// of a derived fixture is built, and last until the test ends.
class ConfigStageTest : public ::testing::Test {
 protected:
  test::ScopedEnv m_token{"KIVO_TEST_TOKEN", "t"};
  test::ScopedEnv m_managed{"HALVORAN_MANAGED", std::nullopt};
};

// An empty snapshot also rules out empty folders and empty JSON files, since snapshot lists
// directories too. The second run checks that the first left nothing in the lock to act on.
TEST_F(ConfigStageTest, NothingRecordedNothingDefinedWritesNothing) {
  StageHarness harness({".claude", ".opencode"});
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(done.outcome, ConfigEntryOutcome{});
    EXPECT_TRUE(done.diagnostics.empty());
    EXPECT_TRUE(snapshot(harness.root).empty());
  }
}

// One definition is rendered per target: GH_TOKEN becomes "${KIVO_TEST_TOKEN}" for .claude,
// "${env:KIVO_TEST_TOKEN}" for .cursor, the bare variable name for .opencode, and a list of
// variable names without GH_TOKEN for .codex.
TEST_F(ConfigStageTest, OneServerReachesEveryTargetInItsForm) {
  StageHarness harness({".claude", ".codex", ".cursor", ".opencode", ".pi"});
  write_server(harness.root, "github", k_server);
  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics), std::vector<std::string>{});
    for (std::string target : {".claude", ".codex", ".cursor", ".opencode", ".pi"}) {
      EXPECT_EQ(owned_keys(done.outcome, target), std::vector<std::string>{"mcp:github"}) << target;
    }
    EXPECT_EQ(json_at(harness, ".claude/.mcp.json")["mcpServers"]["github"],
              json::parse(R"({"args": ["-y", "srv"], "command": "npx", "env": {"GH_TOKEN": "${KIVO_TEST_TOKEN}"}})"));
    EXPECT_EQ(json_at(harness, ".codex/codex_mcp.json")["mcpServers"]["github"]["env"],
              json::parse(R"(["KIVO_TEST_TOKEN"])"));
    EXPECT_EQ(json_at(harness, ".cursor/mcp.json")["mcpServers"]["github"]["env"],
              json::parse(R"({"GH_TOKEN": "${env:KIVO_TEST_TOKEN}"})"));
    EXPECT_EQ(json_at(harness, ".opencode/opencode.json")["mcpServers"]["github"]["env"],
              json::parse(R"({"GH_TOKEN": "KIVO_TEST_TOKEN"})"));
    // .pi gets an ownership record for the server although nothing is written for it, so a record
    // alone does not prove that a file exists.
    EXPECT_FALSE(stdfs::exists(harness.root / ".pi"));
    if (run == 0) {
      first = snapshot(harness.root);
    } else {
      // Compares whole files byte for byte, so a second sync that reordered keys or changed
      // whitespace would fail here even though the parsed checks above still pass.
      EXPECT_EQ(snapshot(harness.root), first);
    }
  }
}

// Ownership comes from the lock, not from the name: a server called github that the lock does not
// claim belongs to the user, even when the project defines one with the same name.
TEST_F(ConfigStageTest, UsersServerIsKeptUntilForced) {
  StageHarness harness({".claude"});
  write_server(harness.root, "github", k_server);
  const std::string mine = R"({"mcpServers": {"github": {"command": "mine"}}})";
  harness.write(harness.root / ".claude/.mcp.json", mine);
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics),
              (std::vector<std::string>{"target-unmanaged-collision: target `.claude` item `mcp:github` exists "
                                        "locally but has no installed-content claim (preserved local content; run "
                                        "`kivo sync --force` to adopt); `--force` replaces it with the package's "
                                        "copy and keeps no backup"}));
    // The skipped server must stay unrecorded. Were it claimed here, the second run would take the
    // user's entry for one of its own and the warning would not come again.
    EXPECT_TRUE(done.outcome.owned_entries.empty());
    EXPECT_EQ(json_at(harness, ".claude/.mcp.json")["mcpServers"]["github"]["command"], "mine");
  }
  StageRun forced = harness.apply(false, true);
  EXPECT_EQ(lines(forced.diagnostics),
            (std::vector<std::string>{"target-unmanaged-adopted: target `.claude` item `mcp:github` existed but had "
                                      "no installed-content claim; adopting with `--force`: replaced with the "
                                      "package's copy, no backup kept"}));
  EXPECT_EQ(owned_keys(forced.outcome, ".claude"), std::vector<std::string>{"mcp:github"});
  EXPECT_EQ(json_at(harness, ".claude/.mcp.json")["mcpServers"]["github"]["command"], "npx");
  // No force is needed any more: the forced sync left a claim in the lock, so this plain one finds
  // its own entry and stays silent.
  StageRun after = harness.apply();
  EXPECT_TRUE(after.diagnostics.empty());
  EXPECT_EQ(owned_keys(after.outcome, ".claude"), std::vector<std::string>{"mcp:github"});
}

// PreToolUse is a list shared with the user, so the managed entry has no key of its own in the
// file. It is appended after the user's, and the exact text kept in the record is what identifies
// it at the next sync.
TEST_F(ConfigStageTest, HookEntryFollowsTheUsersAndIsRecorded) {
  StageHarness harness({".claude"});
  add_guard(harness);
  const json users = json::parse(R"({"matcher": "Edit", "hooks": [{"type": "command", "command": "mine.sh"}]})");
  harness.write(harness.root / ".claude/settings.local.json",
                json{{"hooks", {{"PreToolUse", json::array({users})}}}}.dump());
  std::string written;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics), std::vector<std::string>{});
    json entries = json_at(harness, ".claude/settings.local.json")["hooks"]["PreToolUse"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], users);
    // ${KIVO_HOOK_DIR} resolves to the copy inside the target, <root>/.claude/hooks/guard, and not
    // to the source under <root>/hooks/guard. That is why the hook must be installed before its
    // entry is useful.
    std::string command = (harness.root / ".claude/hooks/guard").generic_string() + "/guard.sh";
    json ours = json::parse(R"({"matcher": "Bash", "hooks": [{"type": "command", "command": ""}]})");
    ours["hooks"][0]["command"] = command;
    EXPECT_EQ(entries[1], ours);
    const auto& records = done.outcome.owned_entries.at(".claude");
    ASSERT_TRUE(records.contains("hook:PreToolUse:guard"));
    // The record is a compact JSON array with keys in alphabetical order, so "hooks" precedes
    // "matcher" whatever order the fragment used. The doubled braces are fmt escapes for single
    // ones.
    EXPECT_EQ(records.at("hook:PreToolUse:guard"),
              fmt::format(R"([{{"hooks":[{{"command":"{}","type":"command"}}],"matcher":"Bash"}}])", command));
    if (run == 0) {
      written = harness.read(".claude/settings.local.json");
    } else {
      // A managed entry that was not recognised would be appended again, giving three entries
      // instead of two; equal bytes also rule out a reordering.
      EXPECT_EQ(harness.read(".claude/settings.local.json"), written);
    }
  }
}

// Changing the matcher from Bash to Edited makes the entry differ from the recorded text, so it no
// longer counts as managed. The stage leaves it in place, warns once and appends a fresh entry
// behind it.
TEST_F(ConfigStageTest, EditedManagedEntryIsKeptAndAppendedAgain) {
  StageHarness harness({".claude"});
  add_guard(harness);
  harness.apply();
  json file = json_at(harness, ".claude/settings.local.json");
  file["hooks"]["PreToolUse"][0]["matcher"] = "Edited";
  harness.write(harness.root / ".claude/settings.local.json", file.dump());

  StageRun done = harness.apply();
  ASSERT_EQ(lines(done.diagnostics, "config-divergence").size(), 1u) << testing::PrintToString(lines(done.diagnostics));
  // Together with the check above this means the divergence is the sole message: no stale-entry or
  // collision report accompanies it.
  EXPECT_EQ(lines(done.diagnostics).size(), 1u);
  json entries = json_at(harness, ".claude/settings.local.json")["hooks"]["PreToolUse"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["matcher"], "Edited");
  EXPECT_EQ(entries[1]["matcher"], "Bash");
  // The edited copy is the user's now: the next sync leaves both alone.
  StageRun again = harness.apply();
  // The Bash entry matches the record and the Edited one has no claim, so the count stays at two
  // rather than growing by one with each sync.
  EXPECT_EQ(json_at(harness, ".claude/settings.local.json")["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_TRUE(lines(again.diagnostics, "config-divergence").empty());
}

// An entry may only point at a hook copy that matches its source. Once the copy differs, the entry
// is withheld and the one written earlier is taken out as stale.
TEST_F(ConfigStageTest, HookWhoseCopyDiffersIsNotEmittedAndItsEntriesGo) {
  StageHarness harness({".claude"});
  add_guard(harness);
  harness.apply();
  // The project's hook has no guard.sh, so this adds a file to the installed copy alone and makes
  // the two directories differ.
  harness.write(harness.root / ".claude/hooks/guard/guard.sh", "edited");
  std::string where = (harness.root / ".claude/hooks/guard").string();
  // A dry run does not hold the differing copy against the hook and still lists its entry as
  // owned. It runs before the real syncs because the first of those drops the record.
  StageRun dry = harness.apply(true);
  EXPECT_TRUE(lines(dry.diagnostics, "hook-not-installed").empty());
  EXPECT_EQ(owned_keys(dry.outcome, ".claude"), std::vector<std::string>{"hook:PreToolUse:guard"});
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    std::vector<std::string> expected{
        fmt::format("hook-not-installed: not emitting hook `guard` for `.claude` because `{}` is not installed",
                    where)};
    // The first real sync removes the entry and its record, so the second has nothing stale left
    // to report. The hook-not-installed message does repeat, as its cause is still there.
    if (run == 0) {
      expected.push_back("stale-config-entry: removed stale config entries from `.claude`: hook:PreToolUse:guard");
    }
    EXPECT_EQ(lines(done.diagnostics), expected);
    EXPECT_TRUE(done.outcome.owned_entries.empty());
    // The file held only the hook's entry: it goes with it.
    EXPECT_FALSE(stdfs::exists(harness.root / ".claude/settings.local.json"));
  }
}

// A dry run computes the same end state as a real sync but only reports it. Since it leaves the
// lock alone, mcp:gone is still recorded when the real sync comes to remove it.
TEST_F(ConfigStageTest, StaleEntriesAreRemovedOrInADryRunReported) {
  StageHarness harness({".claude"});
  write_server(harness.root, "github", k_server);
  write_server(harness.root, "gone", "command = \"old\"\n");
  harness.apply();
  stdfs::remove_all(harness.root / "mcp/gone");

  for (int run = 0; run < 2; ++run) {
    // Taken from the temporary folder and not just the project root, so a stray write next to the
    // project would be noticed as well.
    auto before = snapshot(harness.tmp.path());
    lock::LockFile lock_before = harness.lock;
    StageRun dry = harness.apply(true);
    EXPECT_EQ(lines(dry.diagnostics),
              (std::vector<std::string>{"stale-config-entry: target `.claude` has stale config entries: mcp:gone"}));
    // The outcome already leaves out mcp:gone, although the file still holds it. A server's record
    // carries no text, hence nullopt, unlike a hook's record, which stores its JSON.
    EXPECT_EQ(dry.outcome, (ConfigEntryOutcome{{}, {}, {{".claude", {{"mcp:github", std::nullopt}}}}}));
    EXPECT_EQ(snapshot(harness.tmp.path()), before);
    EXPECT_EQ(harness.lock, lock_before);
  }
  StageRun done = harness.apply();
  EXPECT_EQ(lines(done.diagnostics),
            (std::vector<std::string>{"stale-config-entry: removed stale config entries from `.claude`: mcp:gone"}));
  EXPECT_FALSE(json_at(harness, ".claude/.mcp.json")["mcpServers"].contains("gone"));
  EXPECT_EQ(owned_keys(done.outcome, ".claude"), std::vector<std::string>{"mcp:github"});
  EXPECT_TRUE(harness.apply().diagnostics.empty());
}

// When two packages export the same server, the order of the dependency table picks the winner,
// and a server of the project itself beats both.
TEST_F(ConfigStageTest, CollisionsFollowTheDependencyTable) {
  StageHarness harness({".claude"});
  // Used as a format string with one placeholder, so "tools" gives command = "tools" and the
  // command reveals which package won. It is constexpr because fmt checks format strings at
  // compile time.
  constexpr std::string_view k_exported = "command = \"{}\"\nvisibility = \"exported\"\n";
  // Resolved tools first, but the table lists acme first.
  write_server(harness.package("tools"), "github", fmt::format(k_exported, "tools"));
  write_server(harness.package("acme"), "github", fmt::format(k_exported, "acme"));
  // package() has already entered both names in the table, so it is emptied and refilled as acme,
  // tools. The graph is not touched, and picky, added later, joins after the refill.
  harness.effective.dependencies = {};
  harness.effective.dependencies.insert_or_assign("acme", {});
  harness.effective.dependencies.insert_or_assign("tools", {});
  // Asked only for some agents: no servers, but its exported hook still comes.
  stdfs::path picky =
      harness.package("picky", {config::DependencyFilter{config::DependencyFilter::Include{{"a"}, {}}}});
  write_server(picky, "picky", fmt::format(k_exported, "picky"));
  write_hook(picky, "guard", "visibility = \"exported\"\n[targets.\".claude\"]\n", {{"claude.json", k_guard_fragment}});
  // The source name is passed because the lock item would otherwise be recorded under "_self", the
  // project's own items, although the hook comes from picky.
  harness.install_hook(picky, "guard", {".claude"}, "picky");
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics),
              (std::vector<std::string>{"config-entry-collision: MCP server `github` collision in target `.claude`: "
                                        "`acme` wins over `tools`"}));
    // picky's server is missing without any message, while its hook is present: a filter that
    // names agents only holds back servers but not hooks.
    EXPECT_EQ(owned_keys(done.outcome, ".claude"),
              (std::vector<std::string>{"hook:PreToolUse:guard", "mcp:github"}));
    EXPECT_EQ(json_at(harness, ".claude/.mcp.json")["mcpServers"]["github"]["command"], "acme");
  }
  // The packages still clash with each other, but the project's definition settles the name, so
  // even the acme over tools message disappears.
  write_server(harness.root, "github", "command = \"own\"\n");
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_TRUE(done.diagnostics.empty()) << testing::PrintToString(lines(done.diagnostics));
    EXPECT_EQ(json_at(harness, ".claude/.mcp.json")["mcpServers"]["github"]["command"], "own");
  }
}

// SetUp writes only the hook's source. Each test decides when to copy it into the targets, as the
// stage behaves differently before and after that.
class PluginFileTest : public ConfigStageTest {
 protected:
  void SetUp() override {
    write_hook(harness.root, "fmt",
               "[targets.\".opencode\"]\nfragment = \"opencode.ts\"\n[targets.\".pi\"]\nfragment = \"pi.ts\"\n",
               {{"opencode.ts", "// ${KIVO_HOOK_DIR}\n"}, {"pi.ts", "// pi ${KIVO_HOOK_DIR}\n"}});
  }
  // Builds the expected file text: for .opencode the fragment "// ${KIVO_HOOK_DIR}" becomes "//
  // <root>/.opencode/hooks/fmt". The directory differs per target, so the checksums do too.
  std::string content(std::string_view target) const {
    std::string dir = (harness.root / target / "hooks/fmt").generic_string();
    return target == ".pi" ? "// pi " + dir + "\n" : "// " + dir + "\n";
  }
  // Hashes the text after substitution, not the fragment, because the written file is what a later
  // sync compares to detect edits.
  std::string checksum(std::string_view target) const { return *hash::sha256_hex(content(target)); }

  StageHarness harness{{".opencode", ".pi"}};
  const std::string m_opencode = ".opencode/plugins/kivo-fmt.ts";
};

// Follows one hook through its life: not installed, written, edited by the user, reset by force
// and finally removed. The steps share one lock, so their order matters.
TEST_F(PluginFileTest, HooksBecomeGuardedPluginFiles) {
  // Never copied into the targets: nothing to point at, except in a dry run.
  StageRun missing = harness.apply();
  EXPECT_EQ(lines(missing.diagnostics, "hook-not-installed").size(), 2u);
  EXPECT_TRUE(missing.outcome.written_plugin_files.empty());
  EXPECT_TRUE(harness.apply(true).diagnostics.empty());

  harness.install_hook(harness.root, "fmt", {".opencode", ".pi"});
  // The first field is the canonical path that install_hook records for the copy, tying each
  // plugin file to its hook. The folder depends on the target: plugins for .opencode, extensions
  // for .pi.
  std::vector<types::NativeOutputRecord> expected{
      {"hooks/opencode/fmt", ".opencode", "plugins/kivo-fmt.ts", checksum(".opencode")},
      {"hooks/pi/fmt", ".pi", "extensions/kivo-fmt.ts", checksum(".pi")},
  };
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_TRUE(done.diagnostics.empty()) << testing::PrintToString(lines(done.diagnostics));
    EXPECT_EQ(done.outcome.written_plugin_files, expected);
    EXPECT_EQ(harness.read(m_opencode), content(".opencode"));
    EXPECT_EQ(harness.read(".pi/extensions/kivo-fmt.ts"), content(".pi"));
    EXPECT_TRUE(harness.lock.has_output(".opencode", "plugins/kivo-fmt.ts"));
  }

  // An edit is preserved at every sync until forced.
  harness.write(harness.root / m_opencode, "// mine\n");
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics),
              (std::vector<std::string>{"target-divergent: target `.opencode` item `plugins/kivo-fmt.ts` was edited "
                                        "after Kivo installed it (preserved local content; run `kivo sync --force` "
                                        "to reset)"}));
    EXPECT_EQ(harness.read(m_opencode), "// mine\n");
    // The edited file drops out of the list, while the untouched .pi file stays in it on both
    // runs: the list names the files in place as ours, not just those whose bytes changed.
    EXPECT_EQ(done.outcome.written_plugin_files, std::vector{expected[1]});
  }
  StageRun forced = harness.apply(false, true);
  // Resetting a file that the lock already claims is silent, whereas adopting an unclaimed one
  // under force gives a message.
  EXPECT_TRUE(forced.diagnostics.empty());
  EXPECT_EQ(harness.read(m_opencode), content(".opencode"));

  // The hook leaves the project: its plugin files go, without a message;
  // one already deleted counts the same.
  stdfs::remove_all(harness.root / "hooks/fmt");
  stdfs::remove(harness.root / ".pi/extensions/kivo-fmt.ts");
  StageRun removed = harness.apply();
  EXPECT_TRUE(removed.diagnostics.empty());
  std::vector<lock::OutputIdentity> gone{{".opencode", "plugins/kivo-fmt.ts"}, {".pi", "extensions/kivo-fmt.ts"}};
  std::vector<lock::OutputIdentity> got = removed.outcome.removed_plugin_files;
  // Sorted because this test does not fix the order in which removals are listed.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, gone);
  EXPECT_FALSE(stdfs::exists(harness.root / m_opencode));
  EXPECT_FALSE(harness.lock.has_output(".opencode", "plugins/kivo-fmt.ts"));
  EXPECT_EQ(harness.apply().outcome, ConfigEntryOutcome{});
}

// A file without a claim is judged by its bytes: different content is kept with a warning,
// identical content is taken over without force or message, since nothing of the user's would be
// lost.
TEST_F(PluginFileTest, UnclaimedFileIsKeptUnlessIdentical) {
  harness.install_hook(harness.root, "fmt", {".opencode", ".pi"});
  harness.write(harness.root / m_opencode, "// mine\n");
  harness.write(harness.root / ".pi/extensions/kivo-fmt.ts", content(".pi"));
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics),
              (std::vector<std::string>{"target-unmanaged-collision: target `.opencode` item `plugins/kivo-fmt.ts` "
                                        "exists locally but has no installed-content claim (preserved local content; "
                                        "run `kivo sync --force` to adopt); `--force` replaces it with the package's "
                                        "copy and keeps no backup"}));
    EXPECT_EQ(harness.read(m_opencode), "// mine\n");
    // The identical one is simply taken as ours.
    EXPECT_EQ(done.outcome.written_plugin_files,
              (std::vector<types::NativeOutputRecord>{
                  {"hooks/pi/fmt", ".pi", "extensions/kivo-fmt.ts", checksum(".pi")}}));
  }
  StageRun forced = harness.apply(false, true);
  EXPECT_EQ(lines(forced.diagnostics),
            (std::vector<std::string>{"target-unmanaged-adopted: target `.opencode` item `plugins/kivo-fmt.ts` "
                                      "existed but had no installed-content claim; adopting with `--force`: replaced "
                                      "with the package's copy, no backup kept"}));
  EXPECT_EQ(harness.read(m_opencode), content(".opencode"));
  // Both files are reported after the forced sync, the adopted one and the one that was already
  // ours.
  EXPECT_EQ(forced.outcome.written_plugin_files.size(), 2u);
}

// Two failures are provoked in turn: first the hooks file cannot be parsed, then the server file
// has the wrong shape. In both cases the earlier records must survive, or a later sync would no
// longer know which entries are its own.
TEST_F(ConfigStageTest, FailedRemovalSuppressesItsSurfaceAndFailedWriteKeepsRecords) {
  StageHarness harness({".claude"});
  add_guard(harness);
  write_server(harness.root, "github", k_server);
  StageRun first = harness.apply();
  const EntryRecords recorded = first.outcome.owned_entries.at(".claude");
  ASSERT_EQ(recorded.size(), 2u);
  const std::string hooks_file = harness.read(".claude/settings.local.json");

  // Unparsable text makes the removal of the prior hook entries fail. Writing new ones after that
  // could duplicate them, so the hook surface is skipped while the server side raises no message.
  harness.write(harness.root / ".claude/settings.local.json", "{");
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    std::vector<std::string> got = lines(done.diagnostics);
    ASSERT_EQ(got.size(), 2u) << testing::PrintToString(got);
    EXPECT_TRUE(got[0].starts_with("config-entry-remove: failed to remove prior hook entries from `.claude`: config "
                                   "error: invalid config: "))
        << got[0];
    EXPECT_EQ(got[1], "config-entry-suppressed: not writing Hook entries to `.claude`: prior removal unconfirmed");
    EXPECT_EQ(done.outcome.owned_entries.at(".claude"), recorded);
    EXPECT_EQ(harness.read(".claude/settings.local.json"), "{");
  }

  // Restoring the saved bytes lets the hook side work again, which isolates the second failure.
  // "[]" is valid JSON but not an object, so it passes parsing and is refused for its shape.
  harness.write(harness.root / ".claude/settings.local.json", hooks_file);
  harness.write(harness.root / ".claude/.mcp.json", "[]");
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics),
              (std::vector<std::string>{fmt::format("config-entry-write: failed to write config entries to `.claude`: "
                                                    "config error: invalid config: {} is not a JSON object",
                                                    (harness.root / ".claude/.mcp.json").string())}));
    // The server is still the project's; the hook was written again.
    EXPECT_EQ(done.outcome.owned_entries.at(".claude"), recorded);
  }
}

// Covers three results at once: a removal that works, one that fails on a broken file and one with
// no adapter to perform it. The input names the targets, so .cursor and .custom are handled
// although the harness lists only .claude.
TEST_F(ConfigStageTest, RemoveStaleEntriesReportsEachOutcome) {
  StageHarness harness({".claude"});
  harness.write(harness.root / ".claude/.mcp.json", R"({"mcpServers": {"gone": {"command": "x"}, "mine": {}}})");
  harness.write(harness.root / ".cursor/mcp.json", "{");
  RetainedEntries retained;
  // Each value pairs the keys to remove with the records held for them, so that the records can be
  // handed back if the removal fails.
  retained.by_surface[{".claude", ConfigEntrySurface::Mcp}] = {{"mcp:gone"}, {{"mcp:gone", std::nullopt}}};
  retained.by_surface[{".cursor", ConfigEntrySurface::Mcp}] = {{"mcp:a"}, {{"mcp:a", std::nullopt}}};
  retained.by_surface[{".custom", ConfigEntrySurface::Hook}] = {{"hook:Stop:x"}, {{"hook:Stop:x", "[]"}}};
  retained.stale = {{".claude", {"mcp:gone"}}, {".cursor", {"mcp:a"}}, {".custom", {"hook:Stop:x"}}};
  Diagnostics diagnostics;
  RemovalOutcomes outcomes = remove_stale_entries(retained, target::all_adapters(), harness.root, diagnostics);
  RemovalOutcomes expected{
      {{".claude", ConfigEntrySurface::Mcp}, std::nullopt},
      {{".cursor", ConfigEntrySurface::Mcp}, EntryRecords{{"mcp:a", std::nullopt}}},
      {{".custom", ConfigEntrySurface::Hook}, EntryRecords{{"hook:Stop:x", "[]"}}},
  };
  EXPECT_EQ(outcomes, expected);
  // Failures are listed first and the success line last. Only .claude gets a "removed" line, as
  // the other two removals did not happen.
  EXPECT_EQ(lines(diagnostics),
            (std::vector<std::string>{
                fmt::format("config-entry-remove: config error: invalid config: {} is not valid JSON: parse error at "
                            "line 1, column 2: syntax error while parsing object key - unexpected end of input; "
                            "expected string literal",
                            (harness.root / ".cursor/mcp.json").string()),
                fmt::format("config-entry-remove: no adapter registered for `{}`", (harness.root / ".custom").string()),
                "stale-config-entry: removed stale config entries from `.claude`: mcp:gone"}));
  // "mine" was not among the keys to remove and stays, even though it is an empty object.
  EXPECT_EQ(json_at(harness, ".claude/.mcp.json")["mcpServers"], json::parse(R"({"mine": {}})"));
}

// With no adapter the stage can neither remove mcp:old nor write github. The old record is carried
// forward and the new server is not claimed, so the same single warning returns at each sync.
TEST_F(ConfigStageTest, TargetWithoutAdapterKeepsItsRecordsWithAWarning) {
  StageHarness harness({".custom"});
  write_server(harness.root, "github", k_server);
  harness.record_entries(".custom", {"mcp:old"});
  for (int run = 0; run < 2; ++run) {
    StageRun done = harness.apply();
    EXPECT_EQ(lines(done.diagnostics),
              (std::vector<std::string>{"config-entry-remove: no adapter registered for `.custom`"}));
    EXPECT_EQ(owned_keys(done.outcome, ".custom"), std::vector<std::string>{"mcp:old"});
  }
}

}  // namespace
}  // namespace kivo::compiler::config_entries::stage_test
