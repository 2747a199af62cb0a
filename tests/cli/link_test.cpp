/*
 * Runs the kivo command line against a throwaway project and checks what `link` and `unlink` do to
 * it. A typical test writes a manifest, or publishes a package and syncs it, then runs a command
 * and compares its exit code and printed text with the resulting manifest, lock, store and target
 * folders. The fixture's readers load those files afresh, so a test that expects no change saves
 * the text beforehand. Steps within a test build on each other: later commands see the targets and
 * files that earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/git_project.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// The entries of the `targets` list of a manifest's text, in order; none
// when it has no such key.
std::vector<std::string> manifest_targets(const std::string& manifest) {
  // A plain text scan, not a TOML parser: it expects the key at the start of a line that isn't the
  // first, spelled with exactly these spaces. For `targets = [".claude", ".codex"]` it cuts out
  // the text between each pair of quotes, giving `.claude` and then `.codex`.
  std::vector<std::string> out;
  std::size_t key = manifest.find("\ntargets = [");
  if (key == std::string::npos) {
    return out;
  }
  std::size_t end = manifest.find(']', key);
  // `find` gives `npos`, the largest value, when no quote is left, so the same comparison ends the
  // loop there and at a quote past the closing bracket.
  for (std::size_t at = manifest.find('"', key); at < end; at = manifest.find('"', at)) {
    std::size_t close = manifest.find('"', at + 1);
    out.push_back(manifest.substr(at + 1, close - at - 1));
    // Steps past the closing quote; otherwise the next search would take it for the opening quote
    // of another entry.
    at = close + 1;
  }
  return out;
}

// The lock's text records an output of `target` at `dest`.
bool lock_records(const std::string& lock, const std::string& target, const std::string& dest) {
  // Both lines must stand next to each other in this order, so a target and a path that belong to
  // different lock entries don't match.
  return lock.find("target_root = \"" + target + "\"\ndest_path = \"" + dest + "\"") != std::string::npos;
}

// Adds to the git fixture a package builder, a one-call setup and readers for the files that the
// commands change.
class LinkCli : public GitProject {
 protected:
  // A package of skills only, one folder per name.
  static std::map<std::string, std::string> skills_package(const std::vector<std::string>& names) {
    // Paths map to file contents. A name given twice yields one file, since the path is the map
    // key.
    std::map<std::string, std::string> files{{"kivo.toml", "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n"}};
    for (const std::string& name : names) {
      files["skills/" + name + "/SKILL.md"] = "---\nname: " + name + "\ndescription: About " + name + "\n---\nDo it.\n";
    }
    return files;
  }

  // The package published, depended on, and synced into `targets`.
  void synced(const std::map<std::string, std::string>& files, const std::vector<std::string>& targets,
              const std::string& extra = "") {
    // The range `^1.0` accepts the 1.0.0 that `skills_package` declares. `extra` is handed on to
    // the manifest writer.
    write_manifest(publish("pkg", files), targets, "^1.0", extra);
    // A failed assertion here returns from this helper only; the calling test is marked as failed
    // but runs on.
    RunResult sync = kivo({"sync"});
    ASSERT_EQ(sync.exit_code, 0) << sync.err;
  }

  // Reads the file at each call. To compare before and after a command, keep the first result in a
  // string.
  std::string manifest() const { return read_file(project() / "kivo.toml"); }
  std::string lock() const { return read_file(project() / "kivo.lock"); }
  // The store's copy of a skill, which tests compare with the copy in a target folder.
  std::string store_skill(const std::string& name) const {
    return read_file(project() / ".kivo/skills" / name / "SKILL.md");
  }
  // Parsing throws on malformed or empty text, which fails the test.
  nlohmann::json native_manifest() const {
    return nlohmann::json::parse(read_file(project() / ".kivo/native-agents.json"));
  }
};

// Each refusal must leave the manifest text identical and create no `.kivo` folder. One project
// serves all the cases, so a case that changed something would also show in those after it.
TEST_F(LinkCli, TargetNamesAreRefusedBeforeAnythingIsTouched) {
  const std::string manifest_text = "[settings]\ntargets = [\".claude\"]\n";
  write_file(project() / "kivo.toml", manifest_text);
  // `message` is the part of the error that follows the target; the loop adds the prefix around
  // it.
  struct Case {
    std::string command;
    std::string target;
    std::string message;
  };
  // Covers paths, names that reduce to nothing or to a dot folder, and reserved folders. The
  // reserved ones are refused with or without their leading dot, and `.kivo/` shows that a
  // trailing slash doesn't get round the check. A separator inside a name makes it a path, as in
  // `a\b`.
  const std::vector<Case> cases = {
      {"link", ".claude/skills", "target must be a directory name, not a path"},
      {"link", "..", "invalid target name"},
      {"link", ".", "invalid target name"},
      {"link", "/", "invalid target name"},
      {"link", "   ", "invalid target name"},
      // Trimmed, these are the project root and its parent again.
      {"link", " . ", "invalid target name"},
      {"link", " .. ", "invalid target name"},
      {"link", "kivo", "reserved project directory `.kivo` cannot be a target"},
      {"link", ".git", "reserved project directory `.git` cannot be a target"},
      {"link", "kivo-src", "reserved project directory `.kivo-src` cannot be a target"},
      {"unlink", ".kivo/", "reserved project directory `.kivo` cannot be a target"},
      {"unlink", "a\\b", "target must be a directory name, not a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " [" + c.target + "]");
    RunResult r = kivo({c.command, c.target});
    EXPECT_EQ(r.exit_code, 2);
    // The error repeats the target as typed, spaces included, while the reserved message names the
    // normalized folder: typing `kivo` gives `kivo: reserved project directory .kivo`, with the
    // folder in backquotes.
    EXPECT_EQ(r.err, "error: link error: " + c.target + ": " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(manifest(), manifest_text);
    EXPECT_FALSE(stdfs::exists(project() / ".kivo"));
  }
}

// Follows one synced project through linking a new target, linking it again, other spellings, and
// names that no harness uses. The target list grows along the way, so the final list checks the
// order of all the additions.
TEST_F(LinkCli, LinkFillsANewTargetFromTheStoreAndRecordsIt) {
  synced(skills_package({"review"}), {".claude"});
  RunResult codex = kivo({"link", "codex"});
  ASSERT_EQ(codex.exit_code, 0) << codex.err;
  // One skill in the package makes `synced 1`.
  EXPECT_EQ(codex.out, "  \u2713 managed target `.codex` (synced 1, removed 0)\n");
  EXPECT_EQ(manifest_targets(manifest()), (std::vector<std::string>{".claude", ".codex"}));
  EXPECT_EQ(read_file(project() / ".codex/skills/review/SKILL.md"), store_skill("review"));
  EXPECT_TRUE(lock_records(lock(), ".codex", "skills/review")) << lock();

  // Linked again: nothing to copy, nothing to save.
  RunResult again = kivo({"--json", "link", ".codex"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // Compares the whole output, so key order and the final newline count as well.
  EXPECT_EQ(again.out,
            "{\"diagnostics\":[],\"ok\":true,\"removed\":0,\"settings_updated\":false,\"synced\":0,\"target\":\".codex\"}"
            "\n");

  // Every spelling of a harness names its folder; a configured one is not
  // added twice.
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"claude", ".claude"}, {"Claude", ".claude"}, {".claude/", ".claude"}, {"codex\\", ".codex"}};
  for (const auto& [typed, target] : spellings) {
    SCOPED_TRACE(typed);
    RunResult r = kivo({"--json", "link", typed});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["target"], target);
    EXPECT_EQ(result["settings_updated"], false);
  }

  // Any other name is a dot folder, managed with a warning in text only.
  RunResult foo = kivo({"link", "foo"});
  ASSERT_EQ(foo.exit_code, 0) << foo.err;
  EXPECT_EQ(foo.out,
            "  \u26a0 `.foo` is not a recognized tool directory \u2014 managing anyway\n"
            "  \u2713 managed target `.foo` (synced 1, removed 0)\n");
  EXPECT_EQ(read_file(project() / ".foo/skills/review/SKILL.md"), store_skill("review"));
  RunResult bar = kivo({"--json", "link", "bar"});
  ASSERT_EQ(bar.exit_code, 0) << bar.err;
  // Output that opens with a brace has no warning line before it. Asserting this first also prints
  // the text on failure instead of throwing in the parser.
  ASSERT_TRUE(bar.out.starts_with("{")) << bar.out;
  EXPECT_EQ(nlohmann::json::parse(bar.out)["target"], ".bar") << bar.out;
  // New targets go to the end in the order they were linked. The respelled `.claude` and `.codex`
  // left no second entry.
  EXPECT_EQ(manifest_targets(manifest()), (std::vector<std::string>{".claude", ".codex", ".foo", ".bar"}));
}

TEST_F(LinkCli, LinkWithoutAProjectMakesOneFirst) {
  // The test writes no manifest, so the command has to create one before it can record the target.
  RunResult r = kivo({"--root", project().string(), "link", "codex"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  auto-initialized " + project().string() +
                       " with kivo.toml\n  \u2713 managed target `.codex` (synced 0, removed 0)\n");
  // The new manifest lists only the linked target. Its folder exists too, although there was
  // nothing to copy into it.
  EXPECT_EQ(manifest_targets(manifest()), std::vector<std::string>{".codex"});
  EXPECT_TRUE(stdfs::is_directory(project() / ".codex"));
}

TEST_F(LinkCli, TheSavedTargetListStartsFromTheManifestAlone) {
  // No dependency: nothing to fetch, nothing installed.
  write_file(project() / "kivo.toml", "[settings]\nmanaged_root = \".claude\"\n");
  // The local manifest's `.pi` must not end up in the shared manifest when the list is saved.
  write_file(project() / "kivo.local.toml", "[settings]\ntargets = [\".pi\"]\n");
  RunResult first = kivo({"--json", "link", ".codex"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(nlohmann::json::parse(first.out)["settings_updated"], true);
  // With no `targets` key, the list starts from `managed_root`: `.claude` first, then the linked
  // `.codex`. The `managed_root` line itself stays.
  EXPECT_EQ(manifest_targets(manifest()), (std::vector<std::string>{".claude", ".codex"}));
  EXPECT_NE(manifest().find("managed_root = \".claude\""), std::string::npos) << manifest();
  RunResult second = kivo({"--json", "link", ".codex"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(nlohmann::json::parse(second.out)["settings_updated"], false);

  // A repeated entry is saved once.
  write_file(project() / "kivo.toml", "[settings]\ntargets = [\".claude\", \"claude\", \".codex\"]\n");
  RunResult repeated = kivo({"--json", "link", "codex"});
  ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
  // `codex` was already listed, yet the settings count as updated, because saving shortens three
  // entries to two: `claude` is another spelling of `.claude`.
  EXPECT_EQ(nlohmann::json::parse(repeated.out)["settings_updated"], true);
  EXPECT_EQ(manifest_targets(manifest()), (std::vector<std::string>{".claude", ".codex"}));
}

// Three stages share a project: a refusal over a hand-written file, a normal link and unlink once
// that file is gone, and a forced link into another folder.
TEST_F(LinkCli, ARefusedLinkLeavesNoTraceAndForceAdopts) {
  // Three skills, of which only `review` collides, so there are others that a refused link could
  // leave behind.
  synced(skills_package({"review", "style", "tests"}), {".claude"});
  write_file(project() / ".codex/skills/review/SKILL.md", "mine\n");
  const std::string lock_before = lock();
  const std::string manifest_before = manifest();
  RunResult refused = kivo({"link", ".codex"});
  EXPECT_EQ(refused.exit_code, 2) << refused.out;
  EXPECT_EQ(refused.err,
            "error: link error: .codex: unmanaged collision in `.codex` \u2014 hand-written files would be skipped; run "
            "`kivo link .codex --force` to adopt; `--force` replaces each of these with the package's copy and keeps "
            "no backup: skills/review\n");
  EXPECT_EQ(lock(), lock_before);
  EXPECT_EQ(manifest(), manifest_before);
  EXPECT_EQ(read_file(project() / ".codex/skills/review/SKILL.md"), "mine\n");
  // The skills it did copy are gone again: a retry meets no file of its own.
  EXPECT_EQ(tree_of(project() / ".codex"),
            (std::vector<std::string>{"skills/", "skills/review/", "skills/review/SKILL.md"}));

  // Only the hand-written skill folder is removed; the emptied `.codex/skills` remains and is no
  // obstacle to linking.
  stdfs::remove_all(project() / ".codex/skills/review");
  RunResult clean = kivo({"link", ".codex"});
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(clean.out, "  \u2713 managed target `.codex` (synced 3, removed 0)\n");

  // Three recorded outputs, one already deleted by hand: all three count.
  stdfs::remove_all(project() / ".codex/skills/style");
  RunResult unlinked = kivo({"unlink", ".codex"});
  ASSERT_EQ(unlinked.exit_code, 0) << unlinked.err;
  // The count comes from the lock's records rather than from files found on disk, so the missing
  // `style` doesn't lower it to 2.
  EXPECT_EQ(unlinked.out, "  \u2713 unlinked `.codex` (removed 3 managed outputs)\n");
  EXPECT_FALSE(stdfs::exists(project() / ".codex"));
  // The search includes the quotes, so it looks for `.codex` as a complete value in the lock.
  EXPECT_EQ(lock().find("\".codex\""), std::string::npos) << lock();

  write_file(project() / ".cursor/skills/review/SKILL.md", "mine\n");
  RunResult forced = kivo({"link", ".cursor", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  // Looks for the warning within the output, since the usual result line may surround it.
  EXPECT_NE(forced.out.find("  \u26a0 warning: target `.cursor` item `skills/review` existed but had no "
                            "installed-content claim; adopting with `--force`: replaced with the package's copy, no "
                            "backup kept\n"),
            std::string::npos)
      << forced.out;
  EXPECT_NE(read_file(project() / ".cursor/skills/review/SKILL.md"), "mine\n");
  EXPECT_TRUE(lock_records(lock(), ".cursor", "skills/review")) << lock();
}

TEST_F(LinkCli, NativeAgentFilesFollowLinkAndUnlink) {
  // Codex is linked first, so its agent file is in place and must survive what happens to
  // `.claude` below.
  synced(package_files(), {".codex"});
  // A hand-written agent file where the native one belongs: refused after
  // the skills were copied, which go again.
  write_file(project() / ".claude/agents/reviewer.md", "mine\n");
  RunResult refused = kivo({"link", ".claude"});
  EXPECT_EQ(refused.exit_code, 2) << refused.out;
  EXPECT_NE(refused.err.find("unmanaged collision in `.claude`"), std::string::npos) << refused.err;
  // No `skills/` folder remains beside the hand-written file: the refusal took back the folders it
  // made as well as the copies.
  EXPECT_EQ(tree_of(project() / ".claude"), (std::vector<std::string>{"agents/", "agents/reviewer.md"}));
  EXPECT_EQ(read_file(project() / ".claude/agents/reviewer.md"), "mine\n");
  stdfs::remove_all(project() / ".claude");

  RunResult linked = kivo({"link", ".claude"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  const std::string native = read_file(project() / ".claude/agents/reviewer.md");
  EXPECT_NE(native.find("Review the diff."), std::string::npos) << native;
  // Harnesses are listed without the dot and with `claude` first, although `.codex` was synced
  // earlier.
  EXPECT_EQ(native_manifest()["agents"]["reviewer"], nlohmann::json::array({"claude", "codex"}));
  EXPECT_TRUE(lock_records(lock(), ".claude", "agents/reviewer.md")) << lock();

  // Linked again, the native file is another stage's output, not an orphan.
  RunResult again = kivo({"--json", "link", ".claude"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(nlohmann::json::parse(again.out)["removed"], 0) << again.out;
  EXPECT_EQ(read_file(project() / ".claude/agents/reviewer.md"), native);
  EXPECT_TRUE(lock_records(lock(), ".claude", "agents/reviewer.md")) << lock();

  // Unlinking one harness must take only its own name out of the agent's entry and leave the
  // other's file alone.
  RunResult unlinked = kivo({"unlink", ".claude"});
  ASSERT_EQ(unlinked.exit_code, 0) << unlinked.err;
  EXPECT_EQ(unlinked.out, "  \u2713 unlinked `.claude` (removed 2 managed outputs)\n");
  EXPECT_FALSE(stdfs::exists(project() / ".claude"));
  EXPECT_EQ(native_manifest()["agents"]["reviewer"], nlohmann::json::array({"codex"}));
  EXPECT_TRUE(stdfs::exists(project() / ".codex/agents/reviewer.toml"));
}

// Targets are unlinked one at a time: `.codex` holds only kivo's outputs and disappears, while
// `.claude` also holds the user's files and stays.
TEST_F(LinkCli, UnlinkRemovesWhatTheLockRecordsAndTheEntriesItWrote) {
  // The project's own MCP server, for Claude only, beside the user's in
  // Claude's file.
  write_file(project() / "mcp/github/mcp.toml",
             "command = \"npx\"\nargs = [\"-y\", \"srv\"]\ntargets = [\".claude\"]\n");
  write_file(project() / ".claude/.mcp.json", R"({"mcpServers": {"mine": {"command": "my-server"}}})");
  synced(skills_package({"review"}), {".claude", ".codex"});
  // Makes sure the sync wrote the entry; without this, finding it absent after the unlink would
  // prove nothing.
  ASSERT_NE(read_file(project() / ".claude/.mcp.json").find("\"github\""), std::string::npos);

  RunResult codex = kivo({"unlink", ".codex"});
  ASSERT_EQ(codex.exit_code, 0) << codex.err;
  EXPECT_EQ(codex.out, "  \u2713 unlinked `.codex` (removed 1 managed output)\n");
  EXPECT_FALSE(stdfs::exists(project() / ".codex"));
  EXPECT_EQ(manifest_targets(manifest()), std::vector<std::string>{".claude"});

  // Unlinking a target that is no longer listed succeeds and changes nothing, so the command can
  // be repeated.
  RunResult again = kivo({"unlink", "codex"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "  `.codex` is not a managed target; no changes made\n");

  // This file keeps the folder in use, hence `removed_dir` is false below.
  write_file(project() / ".claude/notes.md", "keep\n");
  RunResult claude = kivo({"--json", "unlink", "claude"});
  ASSERT_EQ(claude.exit_code, 0) << claude.err;
  // `removed_outputs` is 1 for the skill alone; the MCP entry is reported as a diagnostic and
  // isn't counted.
  EXPECT_EQ(claude.out,
            "{\"diagnostics\":[{\"code\":\"stale-config-entry\",\"level\":\"info\",\"message\":\"removed stale config "
            "entries from `.claude`: mcp:github\"}],\"ok\":true,\"removed_dir\":false,\"removed_outputs\":1,"
            "\"settings_updated\":true,\"target\":\".claude\"}\n");
  EXPECT_EQ(claude.err, "");
  const std::string mcp = read_file(project() / ".claude/.mcp.json");
  EXPECT_EQ(mcp.find("\"github\""), std::string::npos) << mcp;
  EXPECT_NE(mcp.find("my-server"), std::string::npos) << mcp;
  EXPECT_EQ(read_file(project() / ".claude/notes.md"), "keep\n");
  EXPECT_FALSE(stdfs::exists(project() / ".claude/skills"));
  // With its last target gone, the manifest loses the whole `targets` key instead of keeping an
  // empty list.
  EXPECT_EQ(manifest().find("targets"), std::string::npos) << manifest();
  const std::string last_lock = lock();
  EXPECT_EQ(last_lock.find("\".claude\""), std::string::npos) << last_lock;
}

// What unlink takes out of the harness files leaves nothing the user never
// had: a member emptied of kivo's entries goes, and so does a file left with
// nothing in it; the user's own files and members stay.
TEST_F(LinkCli, UnlinkLeavesNoEmptyMemberOrFileOfItsOwn) {
  // Both harnesses get the same hook fragment. The tests below find its entry by the script name
  // `g.sh`.
  const std::string fragment =
      R"({"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "${KIVO_HOOK_DIR}/g.sh"}]}]})";
  write_file(project() / "hooks/guard/hook.toml", "[targets.\".claude\"]\n[targets.\".codex\"]\n");
  write_file(project() / "hooks/guard/claude.json", fragment);
  write_file(project() / "hooks/guard/codex.json", fragment);
  write_file(project() / "hooks/guard/g.sh", "#!/bin/sh\nexit 0\n");
  write_file(project() / "mcp/github/mcp.toml", "command = \"npx\"\nargs = [\"-y\", \"srv\"]\n");
  // Two harness files exist before the sync, each with a member of the user's own. The other files
  // checked below are written by the sync.
  write_file(project() / ".opencode/opencode.json", R"({"$schema": "https://opencode.ai/config.json"})");
  write_file(project() / ".claude/settings.local.json", R"({"permissions": {"allow": []}})");
  synced(skills_package({"review"}), {".claude", ".codex", ".opencode"});
  // Confirms that each harness file received its entry, so the checks after unlinking test a real
  // removal.
  ASSERT_NE(read_file(project() / ".codex/hooks.json").find("g.sh"), std::string::npos);
  ASSERT_NE(read_file(project() / ".codex/codex_mcp.json").find("\"github\""), std::string::npos);
  ASSERT_NE(read_file(project() / ".opencode/opencode.json").find("\"github\""), std::string::npos);
  ASSERT_NE(read_file(project() / ".claude/settings.local.json").find("g.sh"), std::string::npos);
  ASSERT_NE(read_file(project() / ".claude/.mcp.json").find("\"github\""), std::string::npos);

  for (const char* target : {".codex", ".opencode", ".claude"}) {
    RunResult r = kivo({"unlink", target});
    ASSERT_EQ(r.exit_code, 0) << target << r.err;
  }
  // Everything in `.codex` came from kivo, so its files go and then the folder.
  EXPECT_FALSE(stdfs::exists(project() / ".codex"));
  EXPECT_EQ(tree_of(project() / ".opencode"), std::vector<std::string>{"opencode.json"});
  // The file is written anew with two-space indents and no final newline. The servers member that
  // kivo added is gone, not left as an empty object.
  EXPECT_EQ(read_file(project() / ".opencode/opencode.json"), "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}");
  // `.mcp.json` held only kivo's entry and is gone. In the settings file the empty `allow` list
  // stays because the user wrote it: only members emptied by removing kivo's entries are dropped.
  EXPECT_EQ(tree_of(project() / ".claude"), std::vector<std::string>{"settings.local.json"});
  EXPECT_EQ(read_file(project() / ".claude/settings.local.json"), "{\n  \"permissions\": {\n    \"allow\": []\n  }\n}");
}

// No sync runs here, so there are no outputs to remove and the test is about the settings alone.
TEST_F(LinkCli, UnlinkMatchesEverySpellingInTheManifestOnly) {
  write_file(project() / "kivo.toml",
             "[settings]\nmanaged_root = \".claude\"\ntargets = [\".claude\", \".codex\", \"Claude/\"]\n");
  write_file(project() / "kivo.local.toml", "[settings]\ntargets = [\".pi\"]\n");
  RunResult claude = kivo({"--json", "unlink", ".claude"});
  ASSERT_EQ(claude.exit_code, 0) << claude.err;
  // `.claude` has no folder in this project, so `removed_dir` is false even though the settings
  // changed.
  EXPECT_EQ(claude.out,
            "{\"diagnostics\":[],\"ok\":true,\"removed_dir\":false,\"removed_outputs\":0,\"settings_updated\":true,"
            "\"target\":\".claude\"}\n");
  // Both `.claude` and `Claude/` name the unlinked target and go together. `managed_root` goes
  // too, as it names the same folder and a later link could start its list from it.
  EXPECT_EQ(manifest_targets(manifest()), std::vector<std::string>{".codex"});
  EXPECT_EQ(manifest().find("managed_root"), std::string::npos) << manifest();

  // A target of the local manifest alone is not managed.
  const std::string before = manifest();
  RunResult pi = kivo({"unlink", "pi"});
  ASSERT_EQ(pi.exit_code, 0) << pi.err;
  EXPECT_EQ(pi.out, "  `.pi` is not a managed target; no changes made\n");
  EXPECT_EQ(manifest(), before);
}

// Removing `skills/review` by its recorded path would follow the link and delete the user's files
// elsewhere, so the command must refuse before it changes anything.
TEST_F(LinkCli, UnlinkRefusesARecordedOutputReachedThroughALink) {
  synced(skills_package({"review"}), {".claude", ".codex"});
  // `.codex/skills` replaced by a link to a folder outside the project.
  const stdfs::path outside = tmp() / "outside";
  write_file(outside / "review/SKILL.md", "precious\n");
  // The real folder has to go first, as a link can't be created where something already exists.
  stdfs::remove_all(project() / ".codex/skills");
  stdfs::create_directory_symlink(outside, project() / ".codex/skills");
  const std::string manifest_before = manifest();
  const std::string lock_before = lock();

  RunResult r = kivo({"unlink", ".codex"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_EQ(r.err,
            "error: link error: .codex: recorded output `skills/review` leads outside `.codex`; nothing was removed\n");
  EXPECT_EQ(read_file(outside / "review/SKILL.md"), "precious\n");
  // `is_symlink` examines the link itself, not the folder it points to, so this shows the link
  // wasn't removed.
  EXPECT_TRUE(stdfs::is_symlink(project() / ".codex/skills"));
  EXPECT_EQ(manifest(), manifest_before);
  EXPECT_EQ(lock(), lock_before);
}

// Another process holds the lock while each command starts; the command must wait, say so, and
// then finish normally.
TEST_F(LinkCli, LinkAndUnlinkWaitForASyncLockHeldElsewhere) {
  write_file(project() / "kivo.toml", "[settings]\ntargets = [\".claude\"]\n");
  const stdfs::path sync_lock = project() / ".kivo/sync.lock";
  write_file(sync_lock, "");
  // The order matters: `unlink` finds `.codex` managed because `link` added it in the round
  // before.
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"link", ".codex"}, "  \u2713 managed target `.codex` (synced 0, removed 0)\n"},
      {{"unlink", ".codex"}, "  \u2713 unlinked `.codex` (removed 0 managed outputs)\n"}};
  // Gives each round its own marker files. With a shared name, the `release` left by the first
  // round would free the second holder at once.
  int round = 0;
  for (const auto& [args, line] : commands) {
    SCOPED_TRACE(args.front());
    const stdfs::path held = tmp() / ("held" + std::to_string(round));
    const stdfs::path release = tmp() / ("release" + std::to_string(round));
    ++round;
    // `flock` runs the shell command while it holds the lock. The shell creates `held` to show
    // that the lock is taken, then checks every 20 ms for `release`; when that appears it exits
    // and the lock is freed.
    pid_t holder = start_program("/usr/bin/flock", {sync_lock.string(), "-c",
                                                    "touch '" + held.string() + "'; while [ ! -e '" +
                                                        release.string() + "' ]; do sleep 0.02; done"});
    // Starting kivo before the holder has the lock could let kivo win it and print no waiting
    // line.
    ASSERT_TRUE(wait_until([&] { return stdfs::exists(held); }));
    RunResult r;
    // Runs on a second thread because the call blocks. `r` belongs to that thread until `join`, so
    // it isn't read before then.
    std::thread waiting([&] { r = kivo(args); });
    // The command is blocked on the lock until the holder lets go.
    EXPECT_TRUE(wait_until([&] { return lock_is_awaited(sync_lock); }));
    // Written even if the check above failed, as that is an EXPECT: returning early would leave
    // the holder looping and destroy a running thread, which ends the program.
    write_file(release, "");
    waiting.join();
    EXPECT_EQ(wait_program(holder), 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The waiting notice goes to the error stream, so the normal output is the same as without a
    // wait.
    EXPECT_EQ(r.err, "  waiting for another kivo process to release .kivo/sync.lock\n");
    EXPECT_EQ(r.out, line);
  }
}

}  // namespace
}  // namespace kivo::test
