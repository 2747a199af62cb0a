/*
 * Runs `kivo remove` against projects built on disk and checks the exit code, the two output
 * streams and what is left in the manifest, the lock, the store (`.kivo`) and the target folders.
 * Where installed content has to vanish, a sync comes first; without it the checks that files are
 * gone would pass for nothing. The failures differ in how far the command got: an unknown name
 * changes nothing, while a halted recovery or a failed target copy leaves the dependency already
 * deleted from kivo.toml.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class RemoveCli : public GitProject {
 protected:
  // Reads the file anew on each call, so text taken before a command can be compared with text
  // taken after it.
  std::string manifest_text() const { return read_file(project() / "kivo.toml"); }
};

// The same failure is provoked twice because the streams swap: plain text leaves stdout empty and
// writes to stderr, while `--json` puts one error object on stdout. The exit code is 3 both times,
// and the manifest comparison at the end covers both runs.
TEST_F(RemoveCli, AnUnknownNameFailsAndLeavesTheManifestAlone) {
  set_up_package();
  const std::string before = manifest_text();
  RunResult text = kivo({"remove", "nope"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: source error: nope: dependency `nope` not found in kivo.toml\n");
  RunResult json = kivo({"remove", "nope", "--json"});
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(json.out,
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"source error: nope: dependency `nope` not found in "
            "kivo.toml\"}}\n");
  EXPECT_EQ(manifest_text(), before);
}

// The package that blocks is not the one being removed: `legacy` stays in the manifest, and its
// hook.toml halts the work that follows the removal of `pkg`. Exit code 2 sets this halt apart
// from an unknown name (3) and a failed target copy (1).
TEST_F(RemoveCli, APackageOnTheRemovedHookSchemaHaltsAfterTheRemovalIsSaved) {
  std::string url = publish("pkg", package_files());
  std::string legacy = publish("legacy", {{"kivo.toml", "[package]\nname = \"legacy\"\nversion = \"1.0.0\"\n"},
                                          {"hooks/notify/hook.toml", "events = [\"PreToolUse\"]\nmatcher = \"Bash\"\n"
                                                                     "action = \"run\"\npath = \"notify.sh\"\n"},
                                          {"hooks/notify/notify.sh", "#!/bin/sh\n"}});
  write_manifest(url, {".claude"}, "^1.0", "\n[dependencies.legacy]\nurl = \"" + legacy + "\"\n");

  RunResult r = kivo({"remove", "pkg"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("  recovery halted before materialization\n"
                                "  persisted removal of direct dependency `pkg` in kivo.toml\n"
                                "  blocked by legacy@1.0.0 (hooks: notify)\n"))
      << r.err;
  EXPECT_NE(r.err.find("  then run `kivo sync`\n"), std::string::npos) << r.err;
  // One table is gone and the other kept, and no hooks folder exists, which places the halt after
  // the save of the manifest but before the hook reached the store.
  EXPECT_EQ(manifest_text().find("[dependencies.pkg]"), std::string::npos) << manifest_text();
  EXPECT_NE(manifest_text().find("legacy"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/hooks"));
}

TEST_F(RemoveCli, TheEntryAndItsContentGo) {
  std::string url = publish("pkg", package_files());
  std::string tools = publish("tools", {{"kivo.toml", "[package]\nname = \"tools\"\nversion = \"1.0.0\"\n"},
                                        {"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats\n---\n"}});
  // With two dependencies installed, the first removal can show that content of the other one
  // survives; the second removal then takes that content too.
  write_manifest(url, {".agents", ".claude"}, "^1.0", "\n[dependencies.tools]\nurl = \"" + tools + "\"\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  ASSERT_TRUE(stdfs::exists(project() / ".claude/skills/fmt/SKILL.md"));

  // In JSON only the report.
  RunResult json = kivo({"remove", "tools", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\"diagnostics\":")) << json.out;
  EXPECT_NE(json.out.find("\"ok\":true"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("removed dependency"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/skills/fmt"));
  EXPECT_FALSE(stdfs::exists(project() / ".claude/skills/fmt"));
  EXPECT_TRUE(stdfs::exists(project() / ".claude/skills/review/SKILL.md"));

  RunResult text = kivo({"remove", "pkg"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("  removed dependency `pkg`\n")) << text.out;
  EXPECT_NE(text.out.find("agents/reviewer.md (agent)"), std::string::npos) << text.out;
  EXPECT_EQ(text.err.find("\u2139"), std::string::npos) << text.err;
  // A bare `pkg` can be searched for because the `tools` entry has already gone. That covers the
  // url of the entry as well as its table header.
  EXPECT_EQ(manifest_text().find("pkg"), std::string::npos) << manifest_text();
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".agents/skills/review"));
  EXPECT_FALSE(stdfs::exists(project() / ".claude/skills/review"));
  EXPECT_EQ(read_file(project() / "kivo.lock").find("reviewer"), std::string::npos);
}

TEST_F(RemoveCli, AFailedTargetCopyFailsTheRemoval) {
  std::string url = publish("pkg", package_files());
  std::string tools = publish("tools", {{"kivo.toml", "[package]\nname = \"tools\"\nversion = \"1.0.0\"\n"},
                                        {"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats\n---\n"}});
  write_manifest(url, {".claude"}, "^1.0", "\n[dependencies.tools]\nurl = \"" + tools + "\"\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // The folder has to be deleted first, since a file cannot be written where a directory stands.
  // Once `.claude` is a regular file, nothing can be created beneath it, so the copy into the
  // target fails although the store can still be updated.
  stdfs::remove_all(project() / ".claude");
  write_file(project() / ".claude", "a file where a target belongs\n");

  RunResult r = kivo({"remove", "tools", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
  // The removal is not rolled back: the command reports failure, yet the entry stays deleted.
  EXPECT_EQ(manifest_text().find("[dependencies.tools]"), std::string::npos);
}

// An item that goes (its dependency removed, or no longer providing it)
// but that the user edited in the store, or added a file to, stays with a
// warning until a sync with --force removes it.
TEST_F(RemoveCli, AnEditedItemThatGoesIsKeptUntilAForcedSync) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
  };
  // Two ways for an item to lose its source, expected to behave alike: the dependency is removed,
  // or it remains and a sync finds the item missing from the package.
  const std::vector<Case> cases = {{"removed", {"remove", "pkg"}}, {"dropped upstream", {"sync"}}};
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number keeps the cases apart on disk: pkg-1 with proj-1, then pkg-2 with proj-2. The
    // package is a plain folder used through `path`, so the second case can delete files from it
    // without publishing again.
    const stdfs::path package = tmp() / ("pkg-" + std::to_string(++serial));
    for (const auto& [rel, text] : package_files()) {
      write_file(package / rel, text);
    }
    write_file(package / "agents/plain.md", "---\nname: plain\ndescription: Untouched\n---\nPlain.\n");
    const stdfs::path root = tmp() / ("proj-" + std::to_string(serial));
    write_file(root / "kivo.toml", "[dependencies.pkg]\npath = \"" + package.string() +
                                       "\"\n\n[settings]\ntargets = [\".claude\"]\n");
    write_file(root / ".gitignore", ".kivo/\n");
    RunOptions in_root = options();
    in_root.cwd = root;
    ASSERT_EQ(run_kivo({"sync"}, in_root).exit_code, 0);
    const std::string mine = "---\nname: reviewer\ndescription: Mine now\n---\nReview my way.\n";
    write_file(root / ".kivo/agents/reviewer.md", mine);
    // The skill's own SKILL.md is left as installed; an extra file alone must be enough to count
    // the whole skill as edited.
    write_file(root / ".kivo/skills/review/notes.md", "my notes\n");
    if (c.command.front() == "sync") {
      stdfs::remove(package / "agents/reviewer.md");
      stdfs::remove(package / "agents/plain.md");
      stdfs::remove_all(package / "skills/review");
      write_file(package / "agents/other.md", "---\nname: other\ndescription: Stays\n---\nOther.\n");
    }

    RunResult gone = run_kivo(c.command, in_root);
    ASSERT_EQ(gone.exit_code, 0) << gone.out << gone.err;
    for (const std::string dest : {"agents/reviewer.md", "skills/review"}) {
      EXPECT_NE(gone.err.find(dest + " diverged from kivo.lock checksum; preserving local content"), std::string::npos)
          << gone.err;
    }
    // The count is by item, not by file: the agent and the skill folder make 2, even though the
    // skill holds both SKILL.md and notes.md. The untouched `plain` agent is the control and must
    // go at once.
    EXPECT_NE(gone.out.find("  kept        2 locally modified\n"), std::string::npos) << gone.out;
    EXPECT_EQ(read_file(root / ".kivo/agents/reviewer.md"), mine);
    EXPECT_EQ(read_file(root / ".kivo/skills/review/notes.md"), "my notes\n");
    EXPECT_TRUE(stdfs::exists(root / ".kivo/skills/review/SKILL.md"));
    EXPECT_FALSE(stdfs::exists(root / ".kivo/agents/plain.md"));  // unedited: removed as before
    // Kept items whose source is gone must not be reported as a problem.
    RunResult doctor = run_kivo({"doctor"}, in_root);
    EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
    EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out << doctor.err;

    // Kept again by the next sync, then removed by a forced one.
    RunResult again = run_kivo({"sync"}, in_root);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("agents/reviewer.md diverged"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(root / ".kivo/agents/reviewer.md"), mine);
    RunResult forced = run_kivo({"sync", "--force"}, in_root);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    // Force drops the user's edits from the store, the copies in `.claude` and the lock entry
    // together; the last doctor run confirms that they agree again.
    EXPECT_FALSE(stdfs::exists(root / ".kivo/agents/reviewer.md"));
    EXPECT_FALSE(stdfs::exists(root / ".kivo/skills/review"));
    EXPECT_FALSE(stdfs::exists(root / ".claude/agents/reviewer.md"));
    EXPECT_FALSE(stdfs::exists(root / ".claude/skills/review"));
    EXPECT_EQ(read_file(root / "kivo.lock").find("reviewer"), std::string::npos);
    RunResult clean = run_kivo({"doctor"}, in_root);
    EXPECT_EQ(clean.out, "  all checks passed\n") << clean.out << clean.err;
  }
}

}  // namespace
}  // namespace kivo::test
