#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/git_project.hpp"
#include "hash/checksum.hpp"
#include "lock/load.hpp"
#include "lock/write.hpp"
#include "paths/store_layout.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

const std::vector<std::string> k_all_targets = {".agents", ".claude", ".codex", ".cursor", ".opencode", ".pi"};
const std::vector<std::string> k_harness_targets = {".claude", ".codex", ".cursor", ".opencode", ".pi"};

// Every file below `root` with its bytes and modification time, leaving out
// the paths a sync may touch without changing the project.
using TreeState = std::map<std::string, std::pair<std::string, long long>>;

TreeState state_of(const stdfs::path& root) {
  TreeState state;
  for (const std::string& rel : tree_of(root)) {
    if (rel.ends_with("/") || rel.starts_with(".kivo/cache/") || rel.starts_with(".kivo/staging/") ||
        rel == ".kivo/sync.lock") {
      continue;
    }
    state[rel] = {read_file(root / rel), mtime_of(root / rel)};
  }
  return state;
}

std::string native_file(const std::string& target, const std::string& agent) {
  return target + "/agents/" + agent + (target == ".codex" ? ".toml" : ".md");
}

class SyncCli : public GitProject {
 protected:
  // The git package of the fixture and a path package with one agent, synced
  // into `.agents` and the five harness folders.
  void set_up_project() {
    url = publish("pkg", package_files());
    write_file(tmp() / "localpkg/agents/helper.md", "---\nname: helper\ndescription: Helps out\n---\nHelp.\n");
    write_manifest(url, k_all_targets, "^1.0", "\n[dependencies.local]\npath = \"../localpkg\"\n");
  }

  std::string manifest_without_local() const {
    std::string text = read_file(project() / "kivo.toml");
    return text.substr(0, text.find("\n[dependencies.local]")) + "\n";
  }

  // What a checkout of the project holds: the manifests and the lock, no
  // store and no targets.
  static void keep_only_checkout(const stdfs::path& root) {
    for (const std::string& dir : k_all_targets) {
      stdfs::remove_all(root / dir);
    }
    stdfs::remove_all(root / ".kivo");
  }

  nlohmann::json json_of(const RunResult& run) const {
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line expected: " << run.out;
    return nlohmann::json::parse(run.out);
  }

  std::string url;
};

TEST_F(SyncCli, ColdSyncNoOpUpstreamChangeAndRemovedDependency) {
  set_up_project();
  RunResult cold = kivo({"sync"});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  EXPECT_NE(cold.out.find("  + agents/reviewer.md (agent)\n"), std::string::npos) << cold.out;
  EXPECT_NE(cold.out.find("  + skills/review (skill)\n"), std::string::npos) << cold.out;
  EXPECT_NE(cold.out.find("  installed   3 new items\n"), std::string::npos) << cold.out;

  const stdfs::path p = project();
  const std::string reviewer = package_files()["agents/reviewer.md"];
  EXPECT_EQ(read_file(p / ".kivo/agents/reviewer.md"), reviewer);
  EXPECT_EQ(read_file(p / ".kivo/agents/helper.md"), read_file(tmp() / "localpkg/agents/helper.md"));
  EXPECT_EQ(read_file(p / ".agents/agents/reviewer.md"), reviewer);
  EXPECT_EQ(read_file(p / ".agents/skills/review/SKILL.md"), read_file(p / ".kivo/skills/review/SKILL.md"));
  for (const std::string& target : k_harness_targets) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(stdfs::is_regular_file(p / target / "skills/review/SKILL.md"));
    EXPECT_TRUE(stdfs::is_regular_file(p / native_file(target, "reviewer")));
    EXPECT_TRUE(stdfs::is_regular_file(p / native_file(target, "helper")));
    // Harness folders receive agents only as native files.
    EXPECT_FALSE(stdfs::exists(p / target / "agents/reviewer.md.md"));
  }
  EXPECT_FALSE(stdfs::exists(p / ".kivo/pending-canonical.json"));
  // Everything the sync left directly in the store is an item's folder or
  // one of kivo's own entries, which no item may take.
  Result<lock::LockFile> loaded = lock::load(p);
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::set<std::string> item_folders;
  for (const auto& [dest, owner] : loaded->managed_root_items()) {
    item_folders.insert(dest.str().substr(0, dest.str().find('/')));
  }
  for (const stdfs::directory_entry& entry : stdfs::directory_iterator(p / ".kivo")) {
    std::string name = entry.path().filename().string();
    EXPECT_NE(item_folders.contains(name), paths::StoreLayout::is_own_entry(name)) << name;
  }
  std::string lock = read_file(p / "kivo.lock");
  EXPECT_NE(lock.find("[items.\"agent/reviewer\"]"), std::string::npos) << lock;
  EXPECT_NE(lock.find("target_root = \".claude\""), std::string::npos) << lock;
  nlohmann::json manifest = nlohmann::json::parse(read_file(p / ".kivo/native-agents.json"));
  EXPECT_EQ(manifest["agents"]["reviewer"],
            nlohmann::json::array({"claude", "codex", "cursor", "opencode", "pi"}));

  // The read views see what the sync recorded: fresh projections are no
  // divergence.
  write_file(p / ".gitignore", ".kivo/\n");
  RunResult doctor = kivo({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out;

  // Nothing to do: nothing rewritten.
  TreeState before = state_of(p);
  RunResult again = kivo({"sync"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "\n  already up to date\n");
  EXPECT_EQ(state_of(p), before);

  // The path package changed: its agent is rewritten everywhere.
  const std::string helper = "---\nname: helper\ndescription: Helps out\n---\nHelp kindly.\n";
  write_file(tmp() / "localpkg/agents/helper.md", helper);
  RunResult update = kivo({"sync"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(update.out.find("  ~ agents/helper.md (agent)\n"), std::string::npos) << update.out;
  EXPECT_EQ(read_file(p / ".kivo/agents/helper.md"), helper);
  EXPECT_EQ(read_file(p / ".agents/agents/helper.md"), helper);
  EXPECT_NE(read_file(p / ".claude/agents/helper.md").find("Help kindly."), std::string::npos);

  // The git dependency leaves: its outputs go everywhere.
  write_file(p / "kivo.toml", "[dependencies.local]\npath = \"../localpkg\"\n\n[settings]\ntargets = [\".agents\", "
                              "\".claude\", \".codex\", \".cursor\", \".opencode\", \".pi\"]\n");
  RunResult removal = kivo({"sync"});
  ASSERT_EQ(removal.exit_code, 0) << removal.err;
  EXPECT_NE(removal.out.find("  - agents/reviewer.md (agent)\n"), std::string::npos) << removal.out;
  EXPECT_NE(removal.out.find("  - skills/review (skill)\n"), std::string::npos) << removal.out;
  EXPECT_FALSE(stdfs::exists(p / ".kivo/agents/reviewer.md"));
  EXPECT_FALSE(stdfs::exists(p / ".kivo/skills/review"));
  EXPECT_FALSE(stdfs::exists(p / ".agents/agents/reviewer.md"));
  EXPECT_FALSE(stdfs::exists(p / ".agents/skills/review"));
  for (const std::string& target : k_harness_targets) {
    EXPECT_FALSE(stdfs::exists(p / native_file(target, "reviewer"))) << target;
    EXPECT_FALSE(stdfs::exists(p / target / "skills/review")) << target;
    EXPECT_TRUE(stdfs::exists(p / native_file(target, "helper"))) << target;
  }
  std::string last_lock = read_file(p / "kivo.lock");
  EXPECT_EQ(last_lock.find("reviewer"), std::string::npos) << last_lock;
  EXPECT_EQ(last_lock.find("[dependencies.pkg]"), std::string::npos) << last_lock;
  EXPECT_EQ(nlohmann::json::parse(read_file(p / ".kivo/native-agents.json"))["agents"].count("reviewer"), 0U);
}

TEST_F(SyncCli, DiffAndFrozenWriteNothing) {
  set_up_project();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // A newer tag (which a plain sync does not take) and a changed path package.
  std::map<std::string, std::string> next = package_files();
  next["skills/review/SKILL.md"] = "---\nname: review\ndescription: How to review\n---\nLook twice.\n";
  publish("pkg", next, "v1.1.0");
  write_file(tmp() / "localpkg/agents/helper.md", "---\nname: helper\ndescription: Helps\n---\nNew.\n");

  TreeState before = state_of(project());
  RunResult diff = kivo({"sync", "--diff"});
  ASSERT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_NE(diff.out.find("  ~ agents/helper.md (agent)\n"), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("  would update  1 items\n"), std::string::npos) << diff.out;
  EXPECT_EQ(state_of(project()), before);

  // The changed path package would change the lock.
  RunResult frozen = kivo({"sync", "--frozen"});
  EXPECT_EQ(frozen.exit_code, 2) << frozen.out;
  EXPECT_NE(frozen.err.find("--frozen"), std::string::npos) << frozen.err;
  EXPECT_EQ(state_of(project()), before);
}

TEST_F(SyncCli, FrozenInstallsAFreshCheckoutFromItsLock) {
  set_up_project();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // A newer tag the lock does not take.
  std::map<std::string, std::string> next = package_files();
  next["agents/reviewer.md"] = "---\nname: reviewer\ndescription: New\n---\nNew.\n";
  publish("pkg", next, "v1.1.0");
  const std::string lock = read_file(project() / "kivo.lock");
  keep_only_checkout(project());

  RunResult frozen = kivo({"sync", "--frozen"});
  ASSERT_EQ(frozen.exit_code, 0) << frozen.err;
  EXPECT_EQ(read_file(project() / "kivo.lock"), lock);
  EXPECT_EQ(read_file(project() / ".kivo/agents/reviewer.md"), package_files()["agents/reviewer.md"]);
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".claude/skills/review/SKILL.md"));
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".codex/agents/reviewer.toml"));
}

TEST_F(SyncCli, AFreshCheckoutInstallsFromTheLockAndLeavesItsBytes) {
  set_up_project();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // An upgrade that changes the skill and leaves the agent as it was.
  std::map<std::string, std::string> next = package_files();
  next["skills/review/SKILL.md"] = "---\nname: review\ndescription: How to review\n---\nLook twice.\n";
  publish("pkg", next, "v1.1.0");
  RunResult upgraded = kivo({"upgrade"});
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.err;
  const std::string lock = read_file(project() / "kivo.lock");
  // The agent kept across the upgrade names the version it now stems from.
  auto loaded = lock::load(project());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->items.find("agent/reviewer")->version, "v1.1.0") << lock;

  for (const std::vector<std::string>& args : {std::vector<std::string>{"sync"}, {"sync", "--frozen"}}) {
    SCOPED_TRACE(args.back());
    keep_only_checkout(project());
    RunResult r = kivo(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(project() / "kivo.lock"), lock);
    EXPECT_EQ(read_file(project() / ".kivo/skills/review/SKILL.md"), next["skills/review/SKILL.md"]);
  }

  // Checked out in another folder, the path package beside it: installed
  // from where the manifest leads now, the lock's record left as it is.
  const stdfs::path elsewhere = tmp() / "elsewhere/proj";
  stdfs::create_directories(elsewhere);
  stdfs::copy_file(project() / "kivo.toml", elsewhere / "kivo.toml");
  stdfs::copy_file(project() / "kivo.lock", elsewhere / "kivo.lock");
  stdfs::copy(tmp() / "localpkg", tmp() / "elsewhere/localpkg", stdfs::copy_options::recursive);
  stdfs::remove_all(tmp() / "localpkg");
  RunOptions there = options();
  there.cwd = elsewhere;
  RunResult frozen = run_kivo({"sync", "--frozen"}, there);
  ASSERT_EQ(frozen.exit_code, 0) << frozen.err;
  EXPECT_EQ(read_file(elsewhere / "kivo.lock"), lock);
  EXPECT_EQ(read_file(elsewhere / ".kivo/agents/helper.md"), read_file(tmp() / "elsewhere/localpkg/agents/helper.md"));
  EXPECT_TRUE(stdfs::is_regular_file(elsewhere / ".claude/agents/helper.md"));
}

// A tag force-moved after locking: each constraint form keeps its own
// choice (no version follows the newest tag, a kept lock stays) and warns
// of the move, naming the locked id and the commit the tag names now. A
// tag where the lock left it, plain or annotated, is no warning.
TEST_F(SyncCli, ATagMovedAfterLockingIsReported) {
  struct Case {
    const char* version;
    const char* tag;
    bool annotated;
    bool follows;  // the new content is installed and locked
  };
  const Case cases[] = {
      {"", "v1.0.0", false, true},
      {"^1.0", "v1.0.0", true, false},
      {"stable", "stable", true, false},
  };
  const std::string moved_skill = "---\nname: review\ndescription: How to review\n---\nMoved.\n";
  const stdfs::path skill = project() / ".agents/skills/review/SKILL.md";
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    stdfs::remove_all(project());
    stdfs::create_directories(project());
    GitRemote& r = remote("pkg" + std::to_string(round++));
    r.commit(package_files());
    r.tag(c.tag, c.annotated);
    write_manifest(r.url(), {".agents"}, c.version);
    for (int run = 0; run < 2; ++run) {
      RunResult synced = kivo({"sync"});
      ASSERT_EQ(synced.exit_code, 0) << synced.err;
      EXPECT_EQ(synced.err.find("moved"), std::string::npos) << synced.err;
    }
    auto locked = lock::load(project());
    ASSERT_TRUE(locked) << locked.error().message();
    const std::string from = locked->dependencies.find("pkg")->commit.value_or("?");

    std::map<std::string, std::string> files = package_files();
    files["skills/review/SKILL.md"] = moved_skill;
    const std::string to = r.commit(files, "rewritten release");
    r.tag(c.tag, c.annotated);
    const std::string warning = std::string("  warning: tag `") + c.tag + "` of `pkg` moved from " + from.substr(0, 7) +
                                " to " + to.substr(0, 7) + "\n";
    RunResult moved = kivo({"sync"});
    ASSERT_EQ(moved.exit_code, 0) << moved.err;
    EXPECT_NE(moved.err.find(warning), std::string::npos) << moved.err;
    EXPECT_EQ(read_file(skill) == moved_skill, c.follows);

    // The lock now records where the tag is, or still where it was.
    RunResult json = kivo({"--json", "sync"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    bool warned = false;
    const nlohmann::json report = json_of(json);
    for (const nlohmann::json& d : report["diagnostics"]) {
      warned = warned || d["code"] == "locked-tag-moved";
    }
    EXPECT_EQ(warned, !c.follows) << json.out;
  }
}

TEST_F(SyncCli, JsonReportAndAFailedTarget) {
  set_up_project();
  // A file where the Codex folder belongs.
  write_file(project() / ".codex", "not a folder\n");
  RunResult json = kivo({"--json", "sync"});
  EXPECT_EQ(json.exit_code, 1) << json.err;
  nlohmann::json report = json_of(json);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["installed"], 3);
  ASSERT_EQ(report["targets"].size(), k_all_targets.size());
  for (const nlohmann::json& target : report["targets"]) {
    if (target["name"] == ".codex") {
      ASSERT_EQ(target["errors"].size(), 1U) << target.dump();
      EXPECT_EQ(target["synced"], 0);
    } else {
      EXPECT_EQ(target["errors"].size(), 0U) << target.dump();
    }
  }
  bool failed_warning = false;
  for (const nlohmann::json& d : report["diagnostics"]) {
    failed_warning = failed_warning || (d["code"] == "target-sync-failed" &&
                                        d["message"].get<std::string>().starts_with("target `.codex` sync failed: "));
  }
  EXPECT_TRUE(failed_warning) << report["diagnostics"].dump();
  EXPECT_EQ(read_file(project() / ".codex"), "not a folder\n");
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".claude/skills/review/SKILL.md"));
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".pi/agents/reviewer.md"));

  // In text the failure shows and the sync is never "up to date".
  RunResult text = kivo({"sync"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out.find("already up to date"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("target `.codex` sync failed"), std::string::npos) << text.err;

  stdfs::remove(project() / ".codex");
  RunResult mended = kivo({"--json", "sync"});
  EXPECT_EQ(mended.exit_code, 0) << mended.err;
  EXPECT_EQ(json_of(mended)["ok"], true);
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".codex/agents/reviewer.toml"));
}

// The published collection as a git repository, each category folder its
// own dependency: every agent lands in the store and in `.agents`, and as a
// native file in each harness folder unless its front matter is not YAML.
TEST_F(SyncCli, TheRealCollectionSyncsIntoEveryTarget) {
  const stdfs::path collection = tmp() / "collection";
  stdfs::copy(stdfs::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents", collection, stdfs::copy_options::recursive);
  run_git_in(collection, {"init", "-q", "-b", "main"});
  run_git_in(collection, {"add", "-A"});
  run_git_in(collection, {"commit", "-qm", "snapshot"});
  run_git_in(collection, {"tag", "v1.0.0"});
  run_git_in(tmp().path(), {"clone", "-q", "--bare", collection.string(), (tmp() / "collection.git").string()});
  std::string manifest;
  for (const std::string& category : names_in(collection / "categories")) {
    if (stdfs::is_directory(collection / "categories" / category)) {
      manifest += "[dependencies." + category.substr(3) + "]\nurl = \"file://" + (tmp() / "collection.git").string() +
                  "\"\nsubpath = \"categories/" + category + "\"\n\n";
    }
  }
  write_file(project() / "kivo.toml",
             manifest + "[settings]\ntargets = [\".agents\", \".claude\", \".codex\", \".cursor\", \".opencode\", "
                        "\".pi\"]\n");

  RunResult cold = kivo({"sync"});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  EXPECT_NE(cold.out.find("  installed   157 new items\n"), std::string::npos);
  EXPECT_EQ(names_in(project() / ".kivo/agents").size(), 157U);
  EXPECT_EQ(names_in(project() / ".agents/agents").size(), 157U);
  // Eight agents have descriptions holding ": " unquoted, which YAML refuses.
  std::size_t unparsable = 0;
  for (std::size_t at = cold.err.find("malformed YAML frontmatter"); at != std::string::npos;
       at = cold.err.find("malformed YAML frontmatter", at + 1)) {
    ++unparsable;
  }
  EXPECT_EQ(unparsable, 8U) << cold.err;
  for (const std::string& target : k_harness_targets) {
    EXPECT_EQ(names_in(project() / target / "agents").size(), 149U) << target;
  }
  // `doctor` names each of the eight.
  RunResult doctor = kivo({"--json", "doctor"});
  std::size_t unreached = 0;
  const nlohmann::json findings = json_of(doctor);
  for (const nlohmann::json& warning : findings["warnings"]) {
    unreached += warning.get<std::string>().find("does not reach the harnesses") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(unreached, 8U) << doctor.out;
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".codex/agents/code-reviewer.toml"));

  TreeState before = state_of(project());
  RunResult again = kivo({"sync"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "\n  already up to date\n");
  EXPECT_EQ(state_of(project()), before);
}

// A cold sync takes the checksum of each copy it writes as it writes it:
// every checksum its lock records is the one of the copy read back from
// disk, and a sync that has neither the stat index nor the skill memo, and
// so reads every copy again, finds each one as recorded and changes nothing.
TEST_F(SyncCli, AColdSyncRecordsTheChecksumsOfTheCopiesOnDisk) {
  std::map<std::string, std::string> files = package_files();
  files["skills/review/reference/checklist.md"] = "# Checklist\n\n- tests\n";
  files["skills/review/scripts/run.sh"] = "#!/bin/sh\necho review\n";
  files["skills/review/agents/openai.yaml"] = "interface:\n  display_name: Review\n";
  files["skills/plan/SKILL.md"] = "---\nname: plan\ndescription: How to plan\n---\nPlan first.\n";
  files["skills/plan/notes/deep/steps.txt"] = "one\ntwo\n";
  url = publish("pkg", files);
  write_file(tmp() / "localpkg/agents/helper.md", "---\nname: helper\ndescription: Helps out\n---\nHelp.\n");
  write_manifest(url, k_all_targets, "^1.0", "\n[dependencies.local]\npath = \"../localpkg\"\n");
  RunResult cold = kivo({"sync"});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;

  const stdfs::path p = project();
  Result<lock::LockFile> loaded = lock::load(p);
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::size_t checked = 0;
  std::set<std::string> roots;
  for (const auto& [key, item] : loaded->items) {
    for (const types::OutputRecord& output : item.outputs) {
      const std::string* recorded = output.state.installed_checksum();
      if (recorded == nullptr) {
        continue;
      }
      const stdfs::path path = p / output.target_root / output.dest_path.str();
      Result<std::string> on_disk = hash::hash_path(path, item.kind);
      ASSERT_TRUE(on_disk) << path;
      EXPECT_EQ(*recorded, *on_disk) << path;
      roots.insert(output.target_root);
      ++checked;
    }
  }
  // The store and every target, for both skills and the agents.
  EXPECT_GE(checked, 2U * (k_all_targets.size() + 1) + 2U);
  EXPECT_EQ(roots.size(), k_all_targets.size() + 1);

  const std::string lock = read_file(p / "kivo.lock");
  const TreeState before = state_of(p);
  stdfs::remove(p / ".kivo/cache/stat-index");
  stdfs::remove(p / ".kivo/cache/skill-projections");
  RunResult again = kivo({"sync"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "\n  already up to date\n");
  EXPECT_EQ(again.err.find("diverged"), std::string::npos) << again.err;
  EXPECT_EQ(read_file(p / "kivo.lock"), lock);
  EXPECT_EQ(state_of(p), before);
}

// The checksums a sync keeps of the files it read never hide an edit: not
// one that keeps the size and the modification time, not one made in the
// same second as the sync that recorded the file.
TEST_F(SyncCli, AnEditKeepingSizeAndTimeIsNeverMissed) {
  set_up_project();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // The second run records the files the first one wrote.
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  const stdfs::path p = project();
  ASSERT_TRUE(stdfs::is_regular_file(p / ".kivo/cache/stat-index"));

  edit_keeping_size_and_mtime(p / ".kivo/agents/reviewer.md");
  edit_keeping_size_and_mtime(p / ".agents/skills/review/SKILL.md");
  edit_keeping_size_and_mtime(p / ".claude/skills/review/SKILL.md");
  const std::string store_edit = read_file(p / ".kivo/agents/reviewer.md");
  const std::string agents_edit = read_file(p / ".agents/skills/review/SKILL.md");
  RunResult edited = kivo({"sync"});
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  EXPECT_NE(edited.err.find("agents/reviewer.md diverged from kivo.lock checksum"), std::string::npos) << edited.err;
  EXPECT_NE(edited.err.find("target `.agents` item `skills/review` diverged"), std::string::npos) << edited.err;
  EXPECT_NE(edited.err.find("repaired diverged native projection: .claude/skills/review/SKILL.md"),
            std::string::npos)
      << edited.err;
  EXPECT_EQ(read_file(p / ".kivo/agents/reviewer.md"), store_edit);
  EXPECT_EQ(read_file(p / ".agents/skills/review/SKILL.md"), agents_edit);
  EXPECT_EQ(read_file(p / ".claude/skills/review/SKILL.md"), read_file(p / ".kivo/skills/review/SKILL.md"));

  // Edited right after a sync, before the clock moved on.
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  const stdfs::path agent_copy = p / ".agents/agents/helper.md";
  std::string text = read_file(agent_copy);
  text[0] = text[0] == '#' ? '%' : '#';
  write_file(agent_copy, text);
  RunResult next = kivo({"sync"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.err.find("target `.agents` item `agents/helper.md` diverged"), std::string::npos) << next.err;
  EXPECT_EQ(read_file(agent_copy), text);
}

// Where native agent files go, and whether `.agents` gets agent copies, by
// `agent_emission`, the launcher's flag and its agent-copy harnesses; each
// row syncs the project the row before left.
TEST_F(SyncCli, NativeEmissionFollowsTheSettingsAndTheLauncher) {
  // An agent whose model the cached catalog knows: agent copies for the
  // launcher are only written where its model routes.
  std::map<std::string, std::string> files = package_files();
  files["agents/reviewer.md"] = "---\nname: reviewer\ndescription: Reviews\nmodel: claude-sonnet-4\n---\nReview.\n";
  url = publish("pkg", files);
  const std::string catalog =
      R"({"models": [{"id": "claude-sonnet-4", "provider": "anthropic", "release_date": "2025-05-22"}], )"
      R"("fetched_at": ")" + std::to_string(std::time(nullptr)) + R"(", "revision": 1})";
  // A harness program that notes each start: no probe may run while no
  // native file is emitted.
  const stdfs::path bin = tmp() / "bin";
  write_file(bin / "opencode", "#!/bin/sh\necho \"$@\" >> \"" + (tmp() / "probes.log").string() + "\"\nexit 1\n");
  stdfs::permissions(bin / "opencode", stdfs::perms::owner_all);
  struct Row {
    const char* what;
    std::string settings;
    std::optional<std::string> managed;
    std::vector<std::string> with_native;  // harness folders holding native agent files
    bool agents_copy;                      // `.agents/agents/reviewer.md` present
  };
  const std::vector<Row> rows = {
      {"unset, not managed", "", std::nullopt, {".claude", ".codex"}, true},
      {"unset, managed, no copies", "", "1", {}, false},
      {"always, managed", "agent_emission = \"always\"\n", "1", {".claude", ".codex"}, true},
      {"never, copies for claude", "agent_emission = \"never\"\n[settings.halvoran.agent_copy]\nharnesses = [\"claude\"]\n",
       std::nullopt, {".claude"}, false},
      {"unset, managed, copies for claude", "[settings.halvoran.agent_copy]\nharnesses = [\"claude\"]\n", "1",
       {".claude"}, false},
      {"never, no copies", "agent_emission = \"never\"\n", std::nullopt, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_file(project() / "kivo.toml", "[dependencies.pkg]\nurl = \"" + url +
                                            "\"\n\n[settings]\ntargets = [\".agents\", \".claude\", \".codex\"]\n" +
                                            row.settings);
    stdfs::remove(tmp() / "probes.log");
    write_file(project() / ".kivo/models-cache.json", catalog);
    RunResult run = kivo({"sync"}, {{"HALVORAN_MANAGED", row.managed},
                                    {"KIVO_OFFLINE", std::nullopt},
                                    {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& target : {std::string(".claude"), std::string(".codex")}) {
      bool wanted = std::find(row.with_native.begin(), row.with_native.end(), target) != row.with_native.end();
      EXPECT_EQ(stdfs::exists(project() / native_file(target, "reviewer")), wanted) << target;
      EXPECT_TRUE(stdfs::is_regular_file(project() / target / "skills/review/SKILL.md")) << target;
    }
    EXPECT_EQ(stdfs::exists(project() / ".agents/agents/reviewer.md"), row.agents_copy);
    EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/agents/reviewer.md"));
    if (row.with_native.empty()) {
      EXPECT_FALSE(stdfs::exists(tmp() / "probes.log")) << read_file(tmp() / "probes.log");
    }
    nlohmann::json manifest = nlohmann::json::parse(read_file(project() / ".kivo/native-agents.json"));
    EXPECT_EQ(manifest["agents"].contains("reviewer"), !row.with_native.empty()) << manifest.dump();
  }
}

// A renamed agent keeps its front-matter name, so its native files keep
// their names: they stay recorded through the rename and go with the item.
TEST_F(SyncCli, NativeFilesFollowARenamedAgent) {
  url = publish("pkg", package_files());
  write_manifest(url, {".claude", ".codex"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  RunResult rename = kivo({"rename", "agents/reviewer.md", "agents/critic.md"});
  ASSERT_EQ(rename.exit_code, 0) << rename.err;
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/agents/critic.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer.md"));
  EXPECT_EQ(rename.out.find("native agent"), std::string::npos) << rename.out;
  for (const std::string& target : {std::string(".claude"), std::string(".codex")}) {
    EXPECT_TRUE(stdfs::is_regular_file(project() / native_file(target, "reviewer"))) << target;
  }
  std::string lock = read_file(project() / "kivo.lock");
  std::string critic = lock.substr(lock.find("[items.\"agent/critic\"]"));
  critic = critic.substr(0, critic.find("[items.\"skill/"));
  EXPECT_NE(critic.find("target_root = \".claude\"\ndest_path = \"agents/reviewer.md\""), std::string::npos) << lock;
  EXPECT_NE(critic.find("target_root = \".codex\"\ndest_path = \"agents/reviewer.toml\""), std::string::npos) << lock;
  EXPECT_EQ(nlohmann::json::parse(read_file(project() / ".kivo/native-agents.json"))["agents"]["reviewer"],
            nlohmann::json::array({"claude", "codex"}));
  RunResult again = kivo({"sync"});
  EXPECT_EQ(again.out, "\n  already up to date\n");

  RunResult removal = kivo({"remove", "pkg"});
  ASSERT_EQ(removal.exit_code, 0) << removal.err;
  for (const std::string& target : {std::string(".claude"), std::string(".codex")}) {
    EXPECT_FALSE(stdfs::exists(project() / native_file(target, "reviewer"))) << target;
  }
}

// Three packages each ship agents/review.md: the collision renames every
// one, and each reaches every harness under its new name, the name inside
// the file included (harnesses know an agent by it).
TEST_F(SyncCli, CollidingAgentsEachReachEveryHarness) {
  std::string manifest = "[settings]\ntargets = [\".claude\", \".codex\", \".cursor\", \".opencode\", \".pi\"]\n";
  const std::vector<std::string> sources = {"acme", "beta", "gam"};
  for (const std::string& source : sources) {
    write_file(tmp() / source / "agents/review.md",
               "---\nname: review\ndescription: Reviews for " + source + "\n---\nReview it.\n");
    manifest += "\n[dependencies." + source + "]\npath = \"../" + source + "\"\n";
  }
  write_file(project() / "kivo.toml", manifest);

  RunResult synced = kivo({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_EQ(synced.err.find("both map to"), std::string::npos) << synced.err;
  EXPECT_NE(synced.out.find("  emitted     15 native agents\n"), std::string::npos) << synced.out;
  for (const std::string& source : sources) {
    const std::string name = "review__" + source;
    EXPECT_NE(read_file(project() / ".kivo/agents" / (name + ".md")).find("name: " + name + "\n"), std::string::npos);
    for (const std::string& target : k_harness_targets) {
      SCOPED_TRACE(target + " " + name);
      const stdfs::path file = project() / native_file(target, name);
      ASSERT_TRUE(stdfs::is_regular_file(file));
      const std::string text = read_file(file);
      EXPECT_NE(text.find(target == ".codex" ? "name = \"" + name + "\"\n" : "\nname: " + name + "\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("Reviews for " + source), std::string::npos) << text;
    }
  }
  for (const std::string& target : k_harness_targets) {
    EXPECT_EQ(names_in(project() / target / "agents").size(), 3U) << target;
  }
  RunResult again = kivo({"sync"});
  EXPECT_EQ(again.out, "\n  already up to date\n");
}

// Every file a sync writes or deletes in a target or a harness
// configuration file has its line and its count, in text and in JSON; only
// a sync that touched nothing is "already up to date". Each row changes the
// project the row before left.
TEST_F(SyncCli, TheReportNamesEveryTargetFileWrittenOrDeleted) {
  write_file(tmp() / "pkg/agents/x.md", "---\nname: x\ndescription: Does x\n---\nDo x.\n");
  write_file(tmp() / "pkg/skills/review/SKILL.md", "---\nname: review\ndescription: How to review\n---\nLook.\n");
  write_file(project() / "kivo.toml",
             "[settings]\ntargets = [\".claude\", \".codex\"]\n\n[dependencies.pkg]\npath = \"../pkg\"\n");
  const stdfs::path p = project();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);

  struct Row {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> command;
    std::vector<std::string> lines;  // each on the report, the count lines included
  };
  const std::vector<Row> rows = {
      {"a hand-edited skill copy",
       [&] { write_file(p / ".claude/skills/review/SKILL.md", "mine\n"); },
       {"sync"},
       {"  ~ .claude/skills/review (skill)\n", "  wrote       1 target files\n"}},
      {"a hand-edited native agent",
       [&] { write_file(p / ".codex/agents/x.toml", "name = \"mine\"\n"); },
       {"sync"},
       {"  + .codex/agents/x.toml (native agent)\n", "  emitted     1 native agents\n"}},
      {"a deleted skill copy",
       [&] { stdfs::remove_all(p / ".codex/skills/review"); },
       {"sync"},
       {"  + .codex/skills/review (skill)\n", "  wrote       1 target files\n"}},
      {"a new MCP server of the project",
       [&] { write_file(p / "mcp/github/mcp.toml", "command = \"npx\"\n"); },
       {"sync"},
       {"  + .claude/.mcp.json (config)\n", "  + .codex/codex_mcp.json (config)\n", "  wrote       2 target files\n"}},
      {"an output the lock marks for removal",
       [&] {
         write_file(p / ".claude/skills/old/SKILL.md", "---\nname: old\ndescription: Old\n---\nOld.\n");
         auto lock = lock::load(p);
         ASSERT_TRUE(lock) << lock.error().message();
         lock->items.find("skill/review")
             ->outputs.push_back(lock::OutputRecord{".claude", *types::DestPath::create("skills/old"),
                                                    lock::OutputState::pending_deletion()});
         ASSERT_TRUE(lock::write_lock_file(p, *lock));
       },
       {"sync"},
       {"  - .claude/skills/old (skill)\n", "  deleted     1 target files\n"}},
      {"the removal of the package",
       [] {},
       {"remove", "pkg"},
       {"  - .claude/agents/x.md (native agent)\n", "  - .codex/agents/x.toml (native agent)\n",
        "  - .claude/skills/review (skill)\n", "  - .codex/skills/review (skill)\n",
        "  removed     2 native agents\n", "  deleted     2 target files\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    RunResult done = kivo(row.command);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    for (const std::string& line : row.lines) {
      EXPECT_NE(done.out.find(line), std::string::npos) << line << "in:\n" << done.out;
    }
    EXPECT_EQ(done.out.find("already up to date"), std::string::npos) << done.out;
    // Nothing left to do.
    TreeState before = state_of(p);
    RunResult again = kivo({"sync"});
    EXPECT_EQ(again.out, "\n  already up to date\n");
    EXPECT_EQ(state_of(p), before);
  }
  EXPECT_FALSE(stdfs::exists(p / ".claude/skills/old"));
  EXPECT_FALSE(stdfs::exists(p / ".claude/agents/x.md"));

  // JSON counts the same files.
  write_file(p / "kivo.toml",
             "[settings]\ntargets = [\".claude\", \".codex\"]\n\n[dependencies.pkg]\npath = \"../pkg\"\n");
  nlohmann::json report = json_of(kivo({"--json", "sync"}));
  EXPECT_EQ(report["native_emitted"], 2);
  EXPECT_EQ(report["target_files_written"], 2) << report.dump();
  EXPECT_EQ(report["target_files_removed"], 0);
  write_file(p / ".claude/skills/review/SKILL.md", "mine\n");
  EXPECT_EQ(json_of(kivo({"--json", "sync"}))["target_files_written"], 1);
}

// An agent whose front matter YAML refuses (an unquoted ": " in its
// description) is installed but reaches no harness: one warning names the
// file, the line in it and the YAML error, and `doctor` lists the agent.
TEST_F(SyncCli, AnAgentWhoseFrontMatterIsNotYamlReachesNoHarness) {
  write_file(tmp() / "pkg/agents/fine.md", "---\nname: fine\ndescription: Fine\n---\nFine.\n");
  write_file(tmp() / "pkg/agents/loose.md",
             "---\nname: loose\ndescription: Use when: things break\n---\nFix.\n");
  write_file(project() / "kivo.toml",
             "[settings]\ntargets = [\".claude\", \".codex\"]\n\n[dependencies.pkg]\npath = \"../pkg\"\n");
  write_file(project() / ".gitignore", ".kivo/\n");
  RunResult synced = kivo({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  const std::string store_file = (stdfs::canonical(project()) / ".kivo/agents/loose.md").string();
  const std::string warning = "  warning: could not parse " + store_file +
                              ": malformed YAML frontmatter: line 3, column 22: illegal map value; the agent stays in "
                              "`.kivo/` and reaches no harness until its front matter is valid YAML\n";
  EXPECT_NE(synced.err.find(warning), std::string::npos) << synced.err;
  EXPECT_EQ(synced.err.find("loose", synced.err.find(warning) + warning.size()), std::string::npos) << synced.err;
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/agents/loose.md"));
  EXPECT_TRUE(stdfs::is_regular_file(project() / native_file(".claude", "fine")));
  for (const std::string& target : {std::string(".claude"), std::string(".codex")}) {
    EXPECT_FALSE(stdfs::exists(project() / native_file(target, "loose"))) << target;
  }

  RunResult doctor = kivo({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("agent `loose` does not reach the harnesses: .kivo/agents/loose.md: malformed YAML "
                            "frontmatter: line 3, column 22: illegal map value"),
            std::string::npos)
      << doctor.out;
  EXPECT_EQ(doctor.out.find("`fine`"), std::string::npos) << doctor.out;
}

// The passes into the targets run side by side: the files written, the lock,
// the report and the order of its warnings are the ones of a run that goes
// through the targets one after another, on a cold sync with collisions and
// on the next one with copies edited.
TEST_F(SyncCli, TargetsSyncedSideBySideEndAsSyncedOneAfterAnother) {
  const stdfs::path pkg = tmp() / "pkg";
  for (const std::string name : {"a1", "a2", "a3"}) {
    write_file(pkg / ("agents/" + name + ".md"), "---\nname: " + name + "\ndescription: Does " + name +
                                                     "\nskills:\n  - s1\n---\nDo " + name + ".\n");
  }
  for (const std::string name : {"s1", "s2", "s3", "s4"}) {
    write_file(pkg / ("skills/" + name + "/SKILL.md"),
               "---\nname: " + name + "\ndescription: Skill " + name + "\n---\nUse " + name + ".\n");
    write_file(pkg / ("skills/" + name + "/notes/more.md"), "More on " + name + ".\n");
  }
  write_file(pkg / "skills/s2/variants/claude/SKILL.md", "---\nname: s2\ndescription: Skill s2\n---\nClaude s2.\n");
  write_file(project() / "kivo.toml",
             "[settings]\ntargets = [\".agents\", \".claude\", \".codex\", \".cursor\", \".opencode\", \".pi\"]\n\n"
             "[dependencies.pkg]\npath = \"../pkg\"\n");
  write_file(project() / "hooks/guard/hook.toml", "[targets.\".claude\"]\n");
  write_file(project() / "hooks/guard/claude.json",
             R"({"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "${KIVO_HOOK_DIR}/g.sh"}]}]})");
  write_file(project() / "hooks/guard/g.sh", "#!/bin/sh\nexit 0\n");
  write_file(project() / "mcp/github/mcp.toml", "command = \"npx\"\nargs = [\"-y\", \"srv\"]\n");
  // Hand-written content where outputs of several targets go.
  write_file(project() / ".agents/skills/s2/SKILL.md", "mine\n");
  write_file(project() / ".cursor/skills/s3/SKILL.md", "mine\n");
  write_file(project() / ".pi/skills/s1/SKILL.md", "mine\n");
  write_file(project() / ".codex/skills/s4/SKILL.md", "mine\n");

  const stdfs::path one = tmp() / "one";
  const stdfs::path many = tmp() / "many";
  for (const stdfs::path& dir : {one, many}) {
    stdfs::copy(project(), dir, stdfs::copy_options::recursive);
  }
  // Each run's texts with its project's path written as "{root}".
  auto run_in = [&](const stdfs::path& dir, const std::string& workers, const std::vector<std::string>& args) {
    RunOptions o = options({{"KIVO_TARGET_WORKERS", workers}});
    o.cwd = dir;
    RunResult run = run_kivo(args, o);
    for (std::string* text : {&run.out, &run.err}) {
      for (const std::string& root : {stdfs::canonical(dir).string(), dir.string()}) {
        for (std::size_t at = text->find(root); at != std::string::npos; at = text->find(root, at)) {
          text->replace(at, root.size(), "{root}");
        }
      }
    }
    return run;
  };
  auto files_of = [](const stdfs::path& root) {
    std::map<std::string, std::string> files;
    for (const std::string& rel : tree_of(root)) {
      if (rel.ends_with("/") || rel.starts_with(".kivo/cache/") || rel == ".kivo/sync.lock") {
        files[rel];
        continue;
      }
      std::string text = read_file(root / rel);
      for (std::size_t at = text.find(root.string()); at != std::string::npos; at = text.find(root.string(), at)) {
        text.replace(at, root.string().size(), "{root}");
      }
      files[rel] = std::move(text);
    }
    return files;
  };
  struct Step {
    std::string name;
    std::function<void(const stdfs::path&)> change;
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // each on the report
  };
  const std::vector<Step> steps = {
      {"a cold sync", [](const stdfs::path&) {}, {"--json", "sync"},
       {"target `.agents` item `skills/s2` exists locally", "target `.codex` item `skills/s4` exists locally",
        "target `.cursor` item `skills/s3` exists locally", "target `.pi` item `skills/s1` exists locally"}},
      {"edited copies",
       [](const stdfs::path& dir) {
         write_file(dir / ".agents/agents/a2.md", "mine\n");
         write_file(dir / ".agents/skills/s1/SKILL.md", "mine\n");
         write_file(dir / ".claude/skills/s3/SKILL.md", "mine\n");
         write_file(dir / ".opencode/skills/s4/SKILL.md", "mine\n");
       },
       {"sync"},
       {"target `.agents` item `agents/a2.md` diverged", "target `.agents` item `skills/s1` diverged",
        "repaired diverged native projection: .claude/skills/s3/SKILL.md",
        "repaired diverged native projection: .opencode/skills/s4/SKILL.md"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(one);
    step.change(many);
    RunResult alone = run_in(one, "1", step.args);
    RunResult side_by_side = run_in(many, "6", step.args);
    EXPECT_EQ(side_by_side.exit_code, alone.exit_code);
    EXPECT_EQ(side_by_side.out, alone.out);
    EXPECT_EQ(side_by_side.err, alone.err);
    for (const std::string& warning : step.warnings) {
      EXPECT_NE((alone.out + alone.err).find(warning), std::string::npos) << warning << "\n" << alone.out << alone.err;
    }
    EXPECT_EQ(files_of(many), files_of(one));
  }
  EXPECT_NE(read_file(many / ".claude/skills/s2/SKILL.md").find("Claude s2."), std::string::npos);
}

}  // namespace
}  // namespace kivo::test
