/*
 * Drives the `adopt` command from outside and checks its exit code, its two output streams and the
 * files it leaves behind. The fixture plants an agent and a skill that kivo does not manage yet,
 * and each test then adopts one of them or puts an obstacle in the way. A successful adoption
 * moves the content under `.kivo-src`, and the sync that follows copies it to the store in `.kivo`
 * and to the targets. The failure tests differ in how far the command gets: refused up front,
 * stopped by its dry run, undone after a failed sync, or kept although a target copy failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_project.hpp"
#include "lock/load.hpp"
#include "platform/crash_point.hpp"
#include "support/child_process.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

const std::string k_helper_text = "---\nname: helper\ndescription: Helps by hand\n---\nHelp.\n";

// A project depending on the fixture's package, with an agent made by hand
// in `.agents` and a skill in `.claude`.
class AdoptCli : public GitProject {
 protected:
  // The two items differ in kind and in target folder, so the tests cover both a single agent file
  // and a skill directory.
  void SetUp() override {
    GitProject::SetUp();
    url = set_up_package();
    write_file(project() / ".agents/agents/helper.md", k_helper_text);
    write_file(project() / ".claude/skills/notes/SKILL.md", "---\nname: notes\ndescription: Takes notes\n---\nNote.\n");
  }

  // Kept so that a test can rewrite the manifest with other targets and still depend on the same
  // package.
  std::string url;

  // Changes only the working directory of the fixture's options, which lets a test show how a
  // relative path is resolved.
  RunResult kivo_in(const stdfs::path& cwd, const std::vector<std::string>& args) const {
    RunOptions o = options();
    o.cwd = cwd;
    return run_kivo(args, o);
  }
};

TEST_F(AdoptCli, DryRunPrintsThePlanAndMovesNothing) {
  std::vector<std::string> before = tree_of(project());
  RunResult text = kivo({"adopt", "--dry-run", ".agents/agents/helper.md"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "  would adopt agent `helper`: .agents/agents/helper.md -> .kivo-src/agents/helper.md\n");
  EXPECT_EQ(text.err, "");

  // A relative PATH is read against the working directory, not the root.
  RunResult json = kivo_in(project() / ".claude", {"--json", "adopt", "--dry-run", "skills/notes/"});
  // `skills/notes/` given from `.claude` comes back as `.claude/skills/notes`: relative to the
  // project root and without the trailing slash. `sync` is null because a dry run has no sync
  // result to report.
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"dest_path\":\".kivo-src/skills/notes\",\"dry_run\":true,\"kind\":\"skill\",\"name\":\"notes\","
            "\"ok\":true,\"source_path\":\".claude/skills/notes\",\"sync\":null}\n");
  EXPECT_EQ(json.err, "");

  EXPECT_EQ(tree_of(project()), before);
  EXPECT_EQ(read_file(project() / ".agents/agents/helper.md"), k_helper_text);
}

TEST_F(AdoptCli, RefusalsNameThePathAndTouchNothing) {
  write_file(project() / ".claude/helper.md", "beside agents\n");
  write_file(project() / ".claude/agents/UPPER.MD", "upper\n");
  stdfs::create_directories(project() / ".claude/skills/empty");
  // Here `SKILL.md` is itself a directory, so a check for mere existence would wrongly accept the
  // skill.
  stdfs::create_directories(project() / ".claude/skills/folder/SKILL.md");
  // The link leads to a perfectly good agent file, so the refusal can only come from its being a
  // link.
  stdfs::create_symlink(project() / ".agents/agents/helper.md", project() / ".claude/agents/linked.md");
  write_file(project() / ".claude/agents/taken.md", "mine\n");
  write_file(project() / ".kivo-src/agents/taken.md", "already adopted\n");
  // The file sits in a folder called `agents`, which leaves its place outside the targets as the
  // only ground for refusal.
  write_file(tmp() / "outside/agents/out.md", "outside\n");
  // Taken after the obstacles are planted, so that they do not count as changes made by kivo.
  std::vector<std::string> before = tree_of(project());

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string not_skill = " is not a valid skill directory (expected a directory containing SKILL.md)";
  const std::string not_agent = " is not a valid agent file (expected a .md file inside agents/)";
  // Two cases are less plain. `.claude` is a target itself, so its path within the target is
  // empty, and the message shows an empty item name. The `taken.md` case passes `--dry-run` to
  // show that an occupied destination is reported even when nothing would be moved.
  const std::vector<Case> cases = {
      {{"adopt", "kivo.toml"}, "kivo.toml is not inside a managed target directory"},
      {{"adopt", (tmp() / "outside/agents/out.md").string()},
       (tmp() / "outside/agents/out.md").string() + " is not inside a managed target directory"},
      {{"adopt", ".agents/agents/nope.md"}, "path not found: .agents/agents/nope.md"},
      {{"adopt", ".claude/agents/linked.md"},
       ".claude/agents/linked.md is not a valid item (expected a skill directory or agent markdown file)"},
      {{"adopt", ".claude/skills/empty"}, ".claude/skills/empty" + not_skill},
      {{"adopt", ".claude/skills/folder"}, ".claude/skills/folder" + not_skill},
      {{"adopt", ".claude/helper.md"}, ".claude/helper.md" + not_agent},
      {{"adopt", ".claude/agents/UPPER.MD"}, ".claude/agents/UPPER.MD" + not_agent},
      {{"adopt", ".claude"}, ".claude resolves to invalid managed target item ``: destination path cannot be empty"},
      {{"adopt", "--dry-run", ".claude/agents/taken.md"},
       ".kivo-src/agents/taken.md already exists; refusing to overwrite local source content"},
  };
  for (const Case& c : cases) {
    // The path is the last argument in each case, with or without `--dry-run`.
    SCOPED_TRACE(c.args.back());
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: invalid request: " + c.message + "\n");
  }
  EXPECT_EQ(tree_of(project()), before);
  EXPECT_EQ(read_file(project() / ".kivo-src/agents/taken.md"), "already adopted\n");
}

TEST_F(AdoptCli, AFailedDryRunLeavesTheItem) {
  // The dependency now points at a repository that does not exist, so the command fails before it
  // moves anything, although the item itself is fine.
  write_manifest("file://" + (tmp() / "missing.git").string());
  RunResult r = kivo({"adopt", ".agents/agents/helper.md"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(read_file(project() / ".agents/agents/helper.md"), k_helper_text);
  // Not even the folder may exist, which tells this case from one where the item was moved and
  // then put back.
  EXPECT_FALSE(stdfs::exists(project() / ".kivo-src"));
}

TEST_F(AdoptCli, AdoptsAgentAndSkillAsManagedItems) {
  RunResult agent = kivo({"adopt", ".agents/agents/helper.md"});
  ASSERT_EQ(agent.exit_code, 0) << agent.err;
  // Only the start is compared, because the sync's own report follows on later lines.
  EXPECT_TRUE(agent.out.starts_with(
      "  \u2713 adopted agent `helper`: .agents/agents/helper.md -> .kivo-src/agents/helper.md\n"))
      << agent.out;
  EXPECT_NE(agent.out.find("\n  + agents/helper.md (agent)\n"), std::string::npos) << agent.out;
  EXPECT_EQ(agent.out.find("upgrade"), std::string::npos) << agent.out;
  // After adoption the same bytes are expected in three places: the local source, the store and
  // the target the item came from.
  EXPECT_EQ(read_file(project() / ".kivo-src/agents/helper.md"), k_helper_text);
  EXPECT_EQ(read_file(project() / ".kivo/agents/helper.md"), k_helper_text);
  EXPECT_EQ(read_file(project() / ".agents/agents/helper.md"), k_helper_text);
  Result<lock::LockFile> lock = lock::load(project());
  ASSERT_TRUE(lock) << lock.error().message();
  // Lock entries are looked up by kind and name joined with a slash.
  const lock::LockedItemV2* helper = lock->items.find("agent/helper");
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->kind, types::ItemKind::Agent);
  EXPECT_TRUE(lock->has_output(".agents", "agents/helper.md"));
  EXPECT_TRUE(lock->has_output(".kivo", "agents/helper.md"));

  // The copy in the target is the project's now.
  RunResult again = kivo({"adopt", ".agents/agents/helper.md"});
  // The first run recorded this file as an output of `.agents`, so it no longer counts as handmade
  // content.
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.err,
            "error: invalid request: .agents/agents/helper.md is already managed by Kivo (target `.agents` item "
            "`agents/helper.md`)\n");

  RunResult skill = kivo({"--json", "adopt", ".claude/skills/notes"});
  ASSERT_EQ(skill.exit_code, 0) << skill.err;
  // Must come before the newline check: on empty output `size() - 1` wraps round to `npos`, which
  // is also what `find` returns, and the check would pass.
  ASSERT_TRUE(skill.out.ends_with("}\n"));
  EXPECT_EQ(skill.out.find('\n'), skill.out.size() - 1) << "one document, one line";
  // The ordered variant keeps keys as they were printed; plain `nlohmann::json` sorts them, which
  // would hide a change of order.
  nlohmann::ordered_json document = nlohmann::ordered_json::parse(skill.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "kind", "name", "source_path", "dest_path", "sync"}));
  EXPECT_EQ(document["ok"], true);
  EXPECT_EQ(document["kind"], "skill");
  EXPECT_EQ(document["name"], "notes");
  EXPECT_EQ(document["source_path"], ".claude/skills/notes");
  EXPECT_EQ(document["dest_path"], ".kivo-src/skills/notes");
  EXPECT_EQ(document["sync"]["ok"], true);
  EXPECT_EQ(document["sync"]["dry_run"], false);
  EXPECT_EQ(document["sync"]["installed"], 1);
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/skills/notes/SKILL.md"));
  // The skill came from `.claude`, yet `.agents` receives a copy too.
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".agents/skills/notes/SKILL.md"));
  // This is the sync's journal, which must be gone once the sync has finished.
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/pending-canonical.json"));
}

TEST_F(AdoptCli, AFailedTargetCopyFailsTheCommandButKeepsTheAdoption) {
  write_manifest(url, {".agents", ".codex"});
  write_file(project() / ".codex", "a file where a target belongs\n");
  RunResult r = kivo({"--json", "adopt", ".agents/agents/helper.md"});
  // Exit code 1 goes with a full report on stdout, unlike codes 2 and 3 in the other tests, where
  // stdout stays empty.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Compared as raw text because the parsed document below does not keep the key order.
  EXPECT_TRUE(r.out.starts_with("{\"ok\":false,\"kind\":\"agent\",\"name\":\"helper\",")) << r.out;
  nlohmann::json document = nlohmann::json::parse(r.out);
  EXPECT_EQ(document["sync"]["ok"], false);
  // A failed target copy does not undo the move, whereas a sync that cannot write the store does.
  EXPECT_EQ(read_file(project() / ".kivo-src/agents/helper.md"), k_helper_text);
  EXPECT_EQ(read_file(project() / ".agents/agents/helper.md"), k_helper_text);
}

TEST_F(AdoptCli, AFailedSyncMovesTheItemBack) {
  // A file where the store's `agents` folder belongs: the dry run passes,
  // the real sync cannot write the store.
  write_file(project() / ".kivo/agents", "in the way\n");
  RunResult r = kivo({"adopt", ".agents/agents/helper.md"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: create parent directory failed for " + (project() / ".kivo/agents").string() +
                       ": Not a directory\n");
  EXPECT_EQ(read_file(project() / ".agents/agents/helper.md"), k_helper_text);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo-src/agents/helper.md"));
}

TEST_F(AdoptCli, ContentWrittenAtTheFormerPathMeanwhileIsKept) {
  // Without crash points nothing would hold the sync at the journal, and the steps below would
  // race with it.
  if (!platform::k_crash_points_enabled) {
    GTEST_SKIP() << "built without crash points";
  }
  // The sync is held once its journal is written; meanwhile the store is
  // blocked and a new file takes the item's former place.
  stdfs::path release = tmp() / "release";
  RunResult r;
  // The call returns only when the command ends, so it needs its own thread while the test changes
  // files during the pause. `r` is written there and must not be read before the join.
  std::thread adopting([&] {
    r = kivo({"adopt", ".agents/agents/helper.md"},
             {{"KIVO_PAUSE_AT", "journal-written"}, {"KIVO_PAUSE_UNTIL", release.string()}});
  });
  // The result is kept and asserted only after the join. A failing `ASSERT_TRUE` returns at once,
  // and destroying a thread that is still joinable ends the whole test program.
  bool paused = wait_until([&] { return stdfs::exists(project() / ".kivo/pending-canonical.json"); });
  write_file(project() / ".kivo/agents", "in the way\n");
  write_file(project() / ".agents/agents/helper.md", "written meanwhile\n");
  // Written last, since the paused sync may go on as soon as this file exists; both obstacles have
  // to be in place by then.
  write_file(release, "");
  adopting.join();
  ASSERT_TRUE(paused);

  stdfs::path source = project() / ".agents/agents/helper.md";
  stdfs::path dest = project() / ".kivo-src/agents/helper.md";
  // The code is 2 here and not the 3 of a failed sync that could be undone. The message carries
  // both failures and tells the user where the content now lies.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: invalid request: adoption sync failed (create parent directory failed for " +
                       (project() / ".kivo/agents").string() + ": Not a directory); restoring `" + source.string() +
                       "` also failed (invalid request: refusing to overwrite content created at original path `" + source.string() +
                       "`); your content remains at `" + dest.string() + "`\n");
  // Neither version is lost: the adopted text stays at the destination and the newer file keeps
  // the original path.
  EXPECT_EQ(read_file(dest), k_helper_text);
  EXPECT_EQ(read_file(source), "written meanwhile\n");
}

}  // namespace
}  // namespace kivo::test
