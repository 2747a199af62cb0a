/*
 * Runs `kivo resolve` as a child process on a temporary project and compares its exit code, output
 * and lock records. ResolveCli builds the installed state by hand: the helper project holds a lock
 * in memory, write_lock puts it on disk, then a test edits files in the store `.kivo` and runs the
 * command. Items added inside a test need another write_lock before the command can see them.
 * ResolveSyncedCli lets `kivo sync` write the lock instead, which also shows what later syncs make
 * of an accepted edit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/git_project.hpp"
#include "cli/installed_project.hpp"
#include "hash/checksum.hpp"
#include "lock/load.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* k_resolve_manifest =
    "[dependencies.pkg]\npath = \"../pkg\"\n\n[settings]\ntargets = [\".claude\"]\n";
constexpr const char* k_coder = "---\nname: coder\ndescription: Writes code\n---\nWrite it.\n";

// A project whose package `pkg` installed agent coder into `.claude` and
// `.kivo`, and skill lint into `.kivo` only.
class ResolveCli : public ::testing::Test {
 protected:
  void SetUp() override {
    project.manifest(k_resolve_manifest);
    project.dependency("pkg", "../pkg");
    project.agent("pkg", "coder", k_coder, "1.0.0", {".claude"});
    project.skill("pkg", "lint", {{"SKILL.md", "---\nname: lint\n---\nLint.\n"}});
    // As a sync records them: the outputs sorted, `.claude` before `.kivo`.
    auto& outputs = project.lock().items.find("agent/coder")->outputs;
    // Must happen before write_lock, which puts this order on disk. With `.claude` first, a lookup
    // that stopped at the first record for `agents/coder.md` would pick the harness copy instead
    // of the store's.
    std::swap(outputs[0], outputs[1]);
    project.write_lock();
  }

  stdfs::path store() const { return tmp / "proj/.kivo"; }
  // The raw bytes, so that comparing two calls shows whether a run changed the lock at all.
  std::string lock_text() const { return read_file(tmp / "proj/kivo.lock"); }

  // The recorded checksum of `dest` under `root`, none for a tombstone or
  // no such output.
  std::optional<std::string> recorded(const std::string& root, const std::string& dest) const {
    // Loaded from disk on each call, so the answer is what the child process wrote and not the
    // lock that `project` keeps in memory.
    auto lock = lock::load(tmp / "proj");
    EXPECT_TRUE(lock) << lock.error().message();
    for (const auto& [key, item] : lock->items) {
      for (const lock::OutputRecord& output : item.outputs) {
        // Both root and path must match: `agents/coder.md` is recorded once for `.claude` and once
        // for `.kivo`.
        if (output.target_root == root && output.dest_path.str() == dest && output.state.installed_checksum()) {
          return *output.state.installed_checksum();
        }
      }
    }
    return std::nullopt;
  }

  // Declared before `project`, whose path is built from it: members are initialized in this order
  // and destroyed in reverse.
  TempDir tmp;
  InstalledProject project{tmp / "proj"};
};

TEST_F(ResolveCli, AnEditedAgentIsAcceptedOnItsStoreRecordOnce) {
  // The harness copy's record comes first in the lock: the store's is the
  // one the next sync compares with.
  auto loaded = lock::load(tmp / "proj");
  ASSERT_TRUE(loaded);
  const auto& outputs = loaded->items.find("agent/coder")->outputs;
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].target_root, ".claude");
  // Taken before the run, to show afterwards that accepting the store's edit leaves the `.claude`
  // record alone.
  const std::optional<std::string> harness_before = recorded(".claude", "agents/coder.md");

  write_file(store() / "agents/coder.md", "---\nname: coder\n---\nWrite it my way.\n");
  RunResult r = project.kivo({"resolve"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One line for coder although it has two records, and none for lint, whose folder still matches
  // its record.
  EXPECT_EQ(r.out, "  \u2713 resolved agents/coder.md\n");
  EXPECT_EQ(r.err, "");
  // The expected checksum is computed here from the edited file, independently of what the command
  // wrote.
  auto edited = hash::hash_path(store() / "agents/coder.md", types::ItemKind::Agent);
  ASSERT_TRUE(edited);
  EXPECT_EQ(recorded(".kivo", "agents/coder.md"), *edited);
  EXPECT_EQ(recorded(".claude", "agents/coder.md"), harness_before);

  // The first run made record and file agree, so a second finds nothing to accept and must leave
  // the lock byte for byte as it was.
  const std::string after = lock_text();
  RunResult again = project.kivo({"resolve"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "  no conflicts to resolve\n");
  EXPECT_EQ(lock_text(), after);

  // A skill is its folder: a file added inside it is accepted the same way.
  write_file(store() / "skills/lint/notes.md", "<<<<<<< mine\n");
  // The added file opens with a conflict marker, yet the skill is accepted: a marker in this file
  // beside SKILL.md does not hold it back.
  RunResult skill = project.kivo({"resolve", "--json"});
  EXPECT_EQ(skill.exit_code, 0) << skill.err;
  EXPECT_EQ(skill.out, "{\"resolved\":[\"skills/lint\"],\"still_conflicted\":[]}\n");

  // A bootstrap document is recorded by its file and hashed, as the sync
  // hashes it, through the folder that holds it.
  project.item(types::ItemKind::BootstrapDoc, "pkg", "bootstrap/guide/BOOTSTRAP.md",
               {{"BOOTSTRAP.md", "Start here.\n"}}, "1.0.0", {});
  project.write_lock();
  write_file(store() / "bootstrap/guide/BOOTSTRAP.md", "Start over here.\n");
  // Naming the file confines the run to this document, whatever state coder and lint are in after
  // the lock was written again.
  RunResult doc = project.kivo({"resolve", "bootstrap/guide/BOOTSTRAP.md"});
  EXPECT_EQ(doc.exit_code, 0) << doc.err;
  EXPECT_EQ(doc.out, "  \u2713 resolved bootstrap/guide/BOOTSTRAP.md\n");
  auto folder = hash::hash_path(store() / "bootstrap/guide", types::ItemKind::BootstrapDoc);
  ASSERT_TRUE(folder);
  EXPECT_EQ(recorded(".kivo", "bootstrap/guide/BOOTSTRAP.md"), *folder);
}

TEST_F(ResolveCli, MarkersCountOnlyAtTheStartOfALine) {
  // No target is given for these two, so they are recorded for the store alone and each yields one
  // line below, where coder yields two.
  project.agent("pkg", "first", "x\n", "1.0.0");
  project.agent("pkg", "inner", "x\n", "1.0.0");
  project.write_lock();
  write_file(store() / "agents/coder.md", "<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> main\n");
  write_file(store() / "agents/first.md", "intro\n<<<<<<< HEAD\nmine\n");
  write_file(store() / "agents/inner.md", "see the <<<<<<< marker\n");
  const std::string before = lock_text();

  // Without FILE the agent recorded for two roots is examined twice.
  RunResult text = project.kivo({"resolve"});
  // One file that still has markers is enough for exit code 1, even though inner.md was accepted
  // in the same run.
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out, "  \u2713 resolved agents/inner.md\n");
  EXPECT_EQ(text.err,
            "  ! agents/coder.md still has conflict markers\n  ! agents/coder.md still has conflict markers\n"
            "  ! agents/first.md still has conflict markers\n");

  // With FILE given, coder is reported once, and with --json the conflict goes into the object on
  // stdout while stderr stays empty.
  RunResult json = project.kivo({"resolve", "agents/coder.md", "--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.out, "{\"resolved\":[],\"still_conflicted\":[\"agents/coder.md\"]}\n");
  EXPECT_EQ(json.err, "");
  EXPECT_NE(lock_text(), before);  // inner.md only
  // Had the store's record taken the checksum of the conflicted file, it would now differ from the
  // one of the `.claude` copy.
  EXPECT_EQ(recorded(".kivo", "agents/coder.md"), recorded(".claude", "agents/coder.md"));
}

TEST_F(ResolveCli, FileIsMatchedAsTheLockRecordsItOrRefused) {
  write_file(store() / "agents/coder.md", "edited\n");
  // Canonical because the temporary directory may be reached through a symlink. An absolute path
  // below the store is accepted as FILE and reported relative to it.
  const std::string canonical_store = stdfs::canonical(store()).string();
  // Also absolute and also a recorded copy, but outside the store, so it is refused as a path that
  // is not relative.
  const std::string claude_copy = (tmp / "proj/.claude/agents/coder.md").string();
  struct Case {
    std::string file;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The accepting case stands last and relies on the ones before it leaving the edit alone: had
  // one of them accepted coder.md, it would print `no conflicts to resolve`.
  const std::vector<Case> cases = {
      {"agents/nope.md", 3, "", "error: source error: resolve: agents/nope.md is not a managed item\n"},
      {claude_copy, 3, "",
       "error: source error: resolve: invalid managed item path `" + claude_copy +
           "`: destination path must be relative, got absolute value: " + claude_copy + "\n"},
      {"../agents/coder.md", 3, "",
       "error: source error: resolve: invalid managed item path `../agents/coder.md`: destination path cannot "
       "escape target root: ../agents/coder.md\n"},
      // Recorded, but nothing in the store to accept.
      {"skills/gone", 0, "  no conflicts to resolve\n", ""},
      {canonical_store + "/agents/coder.md", 0, "  \u2713 resolved agents/coder.md\n", ""},
  };
  // Installs the skill so that the lock records it; deleting its folder afterwards leaves a record
  // with no content behind it.
  project.item(types::ItemKind::Skill, "pkg", "skills/gone", {{"SKILL.md", "x\n"}}, "1.0.0", {});
  project.write_lock();
  stdfs::remove_all(store() / "skills/gone");
  for (const Case& c : cases) {
    RunResult r = project.kivo({"resolve", c.file});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.file << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
  }
  // A backslash reads as '/'.
  write_file(store() / "agents/coder.md", "edited again\n");
  // The command receives a single backslash. The second edit above is needed because the last case
  // already accepted the first one.
  RunResult slashed = project.kivo({"resolve", "agents\\coder.md"});
  EXPECT_EQ(slashed.exit_code, 0) << slashed.err;
  EXPECT_EQ(slashed.out, "  \u2713 resolved agents/coder.md\n");
}

TEST_F(ResolveCli, AnUnreadableStoreEntryFailsTheCommandAndWritesNothing) {
  // Resolved first, then the failure: the earlier acceptance is dropped too.
  write_file(store() / "agents/coder.md", "edited\n");
  project.agent("pkg", "zeta", "x\n", "1.0.0");
  project.write_lock();
  // A directory in place of the file makes reading it fail even for a user whom file permissions
  // would not stop.
  stdfs::remove(store() / "agents/zeta.md");
  stdfs::create_directories(store() / "agents/zeta.md");
  const std::string before = lock_text();
  RunResult r = project.kivo({"resolve"});
  EXPECT_EQ(r.exit_code, 3);
  // Coder's acceptance is not printed either: a run that fails partway must not report a success
  // that the lock does not hold.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: I/O operation failed for ")) << r.err;
  EXPECT_EQ(lock_text(), before);
}

TEST_F(ResolveCli, AStoreFolderLeadingOutOfTheProjectIsNotRead) {
  TempDir elsewhere;
  write_file(elsewhere / "coder.md", "not ours\n");
  // The real folder has to go first, since a symlink cannot be created over an existing path. The
  // file behind the link differs from the recorded checksum, so reading it would look like an edit
  // to accept.
  stdfs::remove_all(store() / "agents");
  stdfs::create_directory_symlink(elsewhere.path(), store() / "agents");
  const std::string before = lock_text();
  RunResult r = project.kivo({"resolve", "agents/coder.md"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(r.err.starts_with("error: source error: resolve: recorded output `agents/coder.md` of target `.kivo` "
                                "lies in "))
      << r.err;
  EXPECT_EQ(lock_text(), before);
}

TEST_F(ResolveCli, AProjectWithoutLockHasNothingToResolve) {
  stdfs::remove(tmp / "proj/kivo.lock");
  RunResult text = project.kivo({"resolve"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "  no conflicts to resolve\n");
  RunResult json = project.kivo({"resolve", "--json"});
  EXPECT_EQ(json.out, "{\"resolved\":[],\"still_conflicted\":[]}\n");
  // A run without a lock must not leave a new one behind.
  EXPECT_FALSE(stdfs::exists(tmp / "proj/kivo.lock"));
}

TEST_F(ResolveCli, WaitsForAHeldSyncLock) {
  write_file(store() / "agents/coder.md", "edited\n");
  const stdfs::path lock_file = store() / "sync.lock";
  const stdfs::path held = tmp / "held";
  const stdfs::path release = tmp / "release";
  // The helper process holds the lock. `held` and `release` are signal files: the test waits for
  // the first before it starts resolve and writes the second to let the helper go.
  pid_t holder = start_program(KIVO_TEST_HELPER, {"hold", lock_file.string(), held.string(), release.string()});
  ASSERT_TRUE(wait_until([&] { return stdfs::exists(held); }));

  RunResult r;
  // The call blocks until the command ends, so it needs its own thread. `r` is written there and
  // may be read only after the join.
  std::thread resolver([&] { r = project.kivo({"resolve"}); });
  // Kept in a variable and asserted after the join: a failing ASSERT here would return with the
  // thread still joinable, and its destructor would end the whole test program.
  const bool awaited = wait_until([&] { return lock_is_awaited(lock_file); });
  // Nothing is read or written while another process holds the lock.
  const std::optional<std::string> while_held = recorded(".kivo", "agents/coder.md");
  // Must come before the join, because resolve cannot finish until the helper lets go of the lock.
  write_file(release, "go");
  resolver.join();
  EXPECT_EQ(wait_program(holder), 0);
  ASSERT_TRUE(awaited);
  // The value read during the wait is still the installed checksum; the edit's replaces it only
  // once the lock was free.
  EXPECT_NE(while_held, recorded(".kivo", "agents/coder.md"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 resolved agents/coder.md\n");
  EXPECT_EQ(r.err, "  waiting for another kivo process to release .kivo/sync.lock\n");
}

// Works on a lock written by `kivo sync` rather than on records built by the test.
class ResolveSyncedCli : public GitProject {};

TEST_F(ResolveSyncedCli, AnAcceptedEditIsWhatTheLockRecordsForTheStore) {
  set_up_package({".claude"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  write_file(project() / ".kivo/agents/reviewer.md", "---\nname: reviewer\n---\nReview the diff, kindly.\n");
  // The row without its status, which goes from `modified` to `ok` while the padding stays: `pkg`
  // is filled to the 6 characters of SOURCE, plus a gap of two.
  const std::string row = "pkg     agents/reviewer.md  v1.0.0   ";
  const std::string skill_row = "pkg     skills/review       v1.0.0   ok\n";
  EXPECT_EQ(kivo({"list", "--status"}).out,
            "SOURCE  ITEM                VERSION  STATUS\n" + row + "modified\n" + skill_row);

  // The sync recorded the `.claude` copy first; the store's record is the
  // one that changes.
  RunResult resolved = kivo({"resolve"});
  EXPECT_EQ(resolved.exit_code, 0) << resolved.err;
  EXPECT_EQ(resolved.out, "  \u2713 resolved agents/reviewer.md\n");
  EXPECT_EQ(kivo({"list", "--status"}).out, "SOURCE  ITEM                VERSION  STATUS\n" + row + "ok\n" + skill_row);
  EXPECT_EQ(kivo({"resolve"}).out, "  no conflicts to resolve\n");
}

// Accepting an edit lasts: the next syncs keep it as installed, and only a
// change upstream afterwards meets it as any edit is met, with a warning.
TEST_F(ResolveSyncedCli, AnAcceptedEditSurvivesTheNextSyncsUntilUpstreamChanges) {
  const std::string package_agent = "---\nname: coder\ndescription: Codes\n---\nWrite it.\n";
  write_file(tmp() / "pkg/agents/coder.md", package_agent);
  // A path dependency is read as it stands on disk, so rewriting the package's file further down
  // is the change upstream, with no commit or tag.
  write_file(project() / "kivo.toml", "[dependencies.pkg]\npath = \"../pkg\"\n\n[settings]\ntargets = [\".claude\"]\n");
  write_file(project() / ".gitignore", ".kivo/\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  const std::string synced_lock = read_file(project() / "kivo.lock");
  // In this test the lock carries this field only while the accepted content differs from the
  // package's: absent here, present after the accepted edit was synced, gone again after the
  // overwrite.
  EXPECT_EQ(synced_lock.find("upstream_checksum"), std::string::npos) << synced_lock;

  const stdfs::path store_agent = project() / ".kivo/agents/coder.md";
  const std::string mine = "---\nname: coder\ndescription: Codes\n---\nWrite it my way.\n";
  write_file(store_agent, mine);
  RunResult kept = kivo({"sync"});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_NE(kept.err.find("agents/coder.md diverged from kivo.lock checksum; preserving local content"),
            std::string::npos)
      << kept.err;
  // The sync before preserved the edit but did not accept it, so resolve still finds it.
  ASSERT_EQ(kivo({"resolve"}).out, "  \u2713 resolved agents/coder.md\n");

  // Two runs, because the first sync writes its results after the acceptance and the second must
  // still find the edit settled from them.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunResult next = kivo({"sync"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err.find("diverged"), std::string::npos) << next.err;
    EXPECT_EQ(next.err.find("overwriting"), std::string::npos) << next.err;
    EXPECT_EQ(next.out.find("agents/coder.md (agent)"), std::string::npos) << next.out;
    EXPECT_EQ(read_file(store_agent), mine);
    // The copy is searched for the edited sentence, showing that the accepted text also reached
    // the harness.
    EXPECT_NE(read_file(project() / ".claude/agents/coder.md").find("Write it my way."), std::string::npos);
  }
  EXPECT_NE(read_file(project() / "kivo.lock").find("upstream_checksum"), std::string::npos);
  RunResult doctor = kivo({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
  EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out;

  // A real change upstream: the conflict rule again.
  write_file(tmp() / "pkg/agents/coder.md", "---\nname: coder\ndescription: Codes\n---\nWrite it well.\n");
  RunResult changed = kivo({"sync"});
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  // Accepting did not pin the edit: once the package's file changes, the sync warns, still exits
  // with 0 and replaces the local text.
  EXPECT_NE(changed.err.find("agent `coder` has local modifications \u2014 overwriting with upstream"),
            std::string::npos)
      << changed.err;
  EXPECT_EQ(read_file(store_agent), read_file(tmp() / "pkg/agents/coder.md"));
  EXPECT_EQ(read_file(project() / "kivo.lock").find("upstream_checksum"), std::string::npos);
}
}  // namespace
}  // namespace kivo::test
