/*
 * Starts real syncs in a child process, has them die by SIGKILL at a chosen point, and checks both
 * what lies on disk afterwards and what the following sync makes of it. The usual path copies a
 * prepared project, runs the helper on one copy to its end for a reference snapshot, kills a run
 * on another copy, then syncs that copy again and compares the two. Snapshots are maps from
 * relative path to file bytes, so a missing, extra or altered file makes them unequal. The last
 * test kills nothing, but pauses one sync while it holds the lock to see a second one wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_lock.hpp"
#include "lock/rebuild.hpp"
#include "lock/write.hpp"
#include "paths/store_layout.hpp"
#include "platform/crash_point.hpp"
#include "support/child_process.hpp"
#include "support/git_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "sync/execute.hpp"
#include "sync/recovery/debris.hpp"
#include "sync/recovery/journal.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/sync_lock.hpp"

extern char** environ;

// A real sync in a child process, killed at each step of its writes: what
// it leaves is always old or new bytes, and the next sync recovers to the
// store of a sync that was never interrupted.
namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using test::GitRemote;

using Snapshot = std::map<std::string, std::string>;

// The defaults stand for a helper that never started or could not be waited for: exit code -1 with
// signal 0. A normal exit sets only exit_code; a kill sets only signal and leaves exit_code at -1.
struct HelperRun {
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

struct Env {
  std::string name;
  std::string value;
};

// Starts the test helper with `args` and `extra` in its environment, its
// output going to files in `scratch`.
pid_t start_helper(const std::vector<std::string>& args, const std::vector<Env>& extra, const stdfs::path& scratch) {
  // These strings own the text that argv points into. The vector has to be complete before the
  // first pointer is taken, since growing it moves the strings and would leave argv dangling.
  std::vector<std::string> words{KIVO_TEST_HELPER};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // posix_spawn finds the end of both arrays by a null pointer, so argv here and envp below must
  // each end with one.
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    // Crash and pause settings in the test's own environment are dropped, so the child sees only
    // those passed in extra. Otherwise a run meant to finish could be stopped by an inherited
    // variable.
    if (!text.starts_with("KIVO_CRASH_AT=") && !text.starts_with("KIVO_PAUSE_")) {
      env_text.emplace_back(text);
    }
  }
  for (const Env& e : extra) {
    env_text.push_back(e.name + "=" + e.value);
  }
  // As with argv, the pointers are taken only once env_text has stopped growing.
  std::vector<char*> envp;
  for (std::string& text : env_text) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (scratch / "out").string();
  std::string err = (scratch / "err").string();
  // Files rather than pipes let the child write any amount without a reader, and let a test read
  // the output while the child still runs. O_TRUNC matters because successive runs share a scratch
  // folder and must not show each other's text.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not search PATH, so the helper's name
  // must be a usable path.
  int rc = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Blocks until the child has ended and reads the output files only then, so the text is complete.
// It also reaps the child, so it must be called once for each started helper.
HelperRun finish_helper(pid_t pid, const stdfs::path& scratch) {
  HelperRun run;
  int status = 0;
  // A failed start arrives here as -1, which waitpid would take to mean any child; the test on pid
  // keeps it from reaping another helper.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) {
      run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      run.signal = WTERMSIG(status);
    }
  }
  run.out = test::read_file(scratch / "out");
  run.err = test::read_file(scratch / "err");
  return run;
}

// The files of the canonical store (not its working folders, the lock and,
// unless asked, the journal) and the two manifests, by relative path.
Snapshot snapshot(const stdfs::path& project, bool with_journal = true) {
  Snapshot files;
  for (const char* manifest : {"kivo.toml", "kivo.local.toml"}) {
    // A manifest that does not exist gets no entry, which keeps it distinct from an empty one when
    // snapshots are compared.
    if (stdfs::exists(project / manifest)) {
      files[manifest] = test::read_file(project / manifest);
    }
  }
  stdfs::path store = project / ".kivo";
  if (!stdfs::exists(store)) {
    return files;
  }
  for (auto it = stdfs::recursive_directory_iterator(store); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(store).generic_string();
    // The first path component decides what is skipped: agents/a.md gives agents, while sync.lock
    // has no slash, so find returns npos and substr keeps the whole name.
    std::string top = relative.substr(0, relative.find('/'));
    if (top == "staging" || top == "cache" || top == "sync.lock" ||
        (!with_journal && top == paths::StoreLayout::k_journal_name)) {
      // Without this the walk would still descend into a skipped folder and test its children one
      // by one.
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so a link to a file passes it; the second test is what leaves
    // links out of the snapshot.
    if (it->is_regular_file() && !it->is_symlink()) {
      files[".kivo/" + relative] = test::read_file(it->path());
    }
  }
  return files;
}

// Whether a path of a snapshot passes through crash debris.
bool in_debris(const std::string& relative) {
  // Every component is tested, because a file inside a leftover folder can have a perfectly
  // ordinary name of its own.
  for (const stdfs::path& part : stdfs::path(relative)) {
    if (recovery::is_crash_debris_name(part.string())) {
      return true;
    }
  }
  return false;
}

// Walks the whole project, staging included, and leaves out only the cache folder directly under
// .kivo. A test expects an empty list once a sync has recovered.
std::vector<std::string> debris_of(const stdfs::path& project) {
  std::vector<std::string> found;
  for (auto it = stdfs::recursive_directory_iterator(project); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name == "cache" && it->path().parent_path().filename() == ".kivo") {
      it.disable_recursion_pending();
      continue;
    }
    if (recovery::is_crash_debris_name(name)) {
      found.push_back(it->path().lexically_relative(project).generic_string());
    }
  }
  return found;
}

// Counts lines that begin with the prefix, not occurrences inside a line. A last line without a
// newline is counted too, and empty text gives 0.
std::size_t count_lines(const std::string& text, std::string_view prefix) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
    count += line.starts_with(prefix) ? 1 : 0;
    // After a final newline this equals the text's size and ends the loop, so no empty line is
    // examined after it.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

// The 1-based position of the first "applied:" line with `code`.
std::size_t position_of_action(const std::string& out, int code) {
  std::size_t position = 0;
  std::size_t at = 0;
  // The trailing space ends the number, so looking for code 1 does not match a line that starts
  // with "applied: 12 ".
  std::string wanted = "applied: " + std::to_string(code) + " ";
  while ((at = out.find("applied: ", at)) != std::string::npos) {
    ++position;
    if (out.compare(at, wanted.size(), wanted) == 0) {
      return position;
    }
    // Steps past the match just examined; without it find would return the same position forever.
    ++at;
  }
  // Positions start at 1, so 0 is free to mean that no action had this code.
  return 0;
}

// The second release appends to the texts of a and s, so old and new bytes differ while the front
// matter stays the same.
const std::string k_agent_a = "---\nname: a\ndescription: first agent\n---\nagent a, first release\n";
const std::string k_agent_b = "---\nname: b\ndescription: second agent\n---\nagent b\n";
const std::string k_agent_keep = "---\nname: keep\ndescription: kept agent\n---\nagent keep\n";
const std::string k_skill_s = "---\nname: s\ndescription: a skill\n---\nskill s, first release\n";
const std::string k_skill_t = "---\nname: t\ndescription: another skill\n---\nskill t\n";

// Keeps everything of a test under its own tmp(): repositories, projects, their copies, the cache
// and the helper's output.
class CrashRecoveryTest : public test::GitFixture {
 protected:
  void SetUp() override {
    test::GitFixture::SetUp();
    // Without crash points a helper would run to its end, and the checks for SIGKILL would fail
    // for no fault of recovery. A skip in SetUp keeps the test body from running.
    if (!platform::k_crash_points_enabled) {
      GTEST_SKIP() << "built without crash points";
    }
    // Set in this process, it reaches both the sync that settle runs here and the helpers, which
    // get a copy of this environment.
    cache_env = std::make_unique<test::ScopedEnv>("KIVO_CACHE_DIR", (tmp() / "cache").string());
    stdfs::create_directories(tmp() / "scratch");
  }

  // Five items, so a first sync applies five actions; the first test relies on that number.
  GitRemote& first_release(const std::string& name) {
    GitRemote& repo = remote(name);
    repo.commit({{"agents/a.md", k_agent_a},
                 {"agents/b.md", k_agent_b},
                 {"agents/keep.md", k_agent_keep},
                 {"skills/s/SKILL.md", k_skill_s},
                 {"skills/t/SKILL.md", k_skill_t}});
    repo.tag("v1.0.0");
    return repo;
  }

  // a and s change, b goes, c comes; keep and t stay.
  static void second_release(GitRemote& repo) {
    // git rm deletes the file and stages the deletion, so it is in the index before the commit
    // that follows.
    repo.git({"rm", "-q", "agents/b.md"});
    repo.commit({{"agents/a.md", k_agent_a + "second release\n"},
                 {"agents/c.md", "---\nname: c\ndescription: third agent\n---\nagent c\n"},
                 {"skills/s/SKILL.md", k_skill_s + "second release\n"},
                 {"skills/s/extra.md", "more\n"}});
    repo.tag("v1.1.0");
  }

  // The local manifest holds only a comment, yet it is part of each snapshot, so a sync that
  // rewrote or dropped it would be noticed.
  stdfs::path new_project(const std::string& name, const std::string& manifest) {
    stdfs::path project = tmp() / name;
    stdfs::create_directories(project);
    test::write_file(project / "kivo.toml", manifest);
    test::write_file(project / "kivo.local.toml", "# my local settings\n");
    return project;
  }

  // The source stays untouched, so one start project can serve many kills. The name must be new
  // within the test, as copying onto existing files is an error here; links are copied as links,
  // not followed.
  stdfs::path copy_of(const stdfs::path& project, const std::string& name) {
    stdfs::path copy = tmp() / name;
    stdfs::copy(project, copy, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    return copy;
  }

  // Waits for the helper to end. With an empty crash_at no crash variable is passed and the sync
  // runs through. Calls cannot overlap, as they share one scratch folder.
  HelperRun helper_sync(const stdfs::path& project, std::vector<std::string> flags, const std::string& crash_at = "") {
    std::vector<std::string> args{"sync", project.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<Env> extra;
    if (!crash_at.empty()) {
      extra.push_back({"KIVO_CRASH_AT", crash_at});
    }
    return finish_helper(start_helper(args, extra, tmp() / "scratch"), tmp() / "scratch");
  }

  // What a sync that recorded its lock left: the project synced once, its
  // lock written from what it applied and the journal gone, as the end of
  // a whole sync leaves it.
  void settle(const stdfs::path& project) {
    // This sync runs inside the test process. A failed ASSERT returns only from settle, so the
    // test that called it goes on, though marked as failed.
    Result<SyncReport> report = execute(config::ProjectContext{project, false}, SyncRequest{});
    ASSERT_TRUE(report) << report.error().message();
    Result<lock::LockFile> built = lock::build_from_actions({}, report->applied, lock::LockFile::empty(), {});
    ASSERT_TRUE(built) << built.error().message();
    // The lock is written before the journal is removed, so at no moment are the outputs on disk
    // without a record of who owns them.
    ASSERT_TRUE(lock::write_lock_file(project, *built));
    ASSERT_TRUE(recovery::remove_journal(project));
  }

  // How many journal entries lie on disk, unrecorded: what recovery adopts.
  static std::size_t provable_outputs(const stdfs::path& project) {
    Result<std::optional<recovery::WriteIntent>> journal = recovery::read_intent(project);
    // A journal that cannot be read and one that is absent both count as nothing to adopt.
    if (!journal || !*journal) {
      return 0;
    }
    std::size_t count = 0;
    for (const auto& [dest, versions] : (*journal)->outputs) {
      std::error_code ec;
      // symlink_status looks at the entry itself, so an output that is a dangling link still
      // counts. A destination counts once, even when the journal lists two versions of it.
      count += stdfs::exists(stdfs::symlink_status(recovery::output_path(project, versions.front()), ec)) ? 1 : 0;
    }
    return count;
  }

  // Kills a sync of a copy of `start` at `point`, checks that every file it
  // left holds its old bytes or those of `expected` (an uninterrupted run,
  // journal included), then lets the next sync recover and compares the
  // store with `expected`, all but the journal.
  void kill_and_recover(const stdfs::path& start, const std::string& point, const std::vector<std::string>& flags,
                        const Snapshot& expected, std::size_t* recovered_out = nullptr) {
    SCOPED_TRACE(point);
    // The counter lives across calls, so copies are named case-1, case-2 and so on and never meet
    // an existing folder.
    static int serial = 0;
    stdfs::path project = copy_of(start, "case-" + std::to_string(++serial));
    Snapshot before = snapshot(project);
    HelperRun killed = helper_sync(project, flags, point);
    // Also proves that the point was reached: a name or count the run never meets ends in a normal
    // exit with signal 0.
    ASSERT_EQ(killed.signal, SIGKILL) << "exit " << killed.exit_code << ": " << killed.err;

    // Only files present after the kill are judged. One that is missing at this moment passes here
    // and is caught by the full comparison after recovery.
    for (const auto& [path, bytes] : snapshot(project)) {
      // The journal is the killed run's own, gone after an uninterrupted
      // one: the recovery below is what reads it.
      if (in_debris(path) || path == ".kivo/" + std::string(paths::StoreLayout::k_journal_name)) {
        continue;
      }
      auto old_bytes = before.find(path);
      auto new_bytes = expected.find(path);
      // A path that did not exist before can only pass with its complete new bytes, so a
      // half-written new file fails.
      bool as_old = old_bytes != before.end() && old_bytes->second == bytes;
      bool as_new = new_bytes != expected.end() && new_bytes->second == bytes;
      EXPECT_TRUE(as_old || as_new) << path << " holds neither its old nor its new bytes:\n" << bytes;
    }

    // Counted before any further sync touches the project, since recovery uses up the very state
    // that is counted.
    std::size_t provable = provable_outputs(project);
    std::string recovered_line = "sync-recovered: recovered ownership of " + std::to_string(provable) +
                                 " canonical outputs from an interrupted sync";
    if (provable > 0 && !m_frozen_checked) {
      m_frozen_checked = true;
      // Must come before the plain sync, while there is still something to recover. The refusal
      // must leave the project recoverable, as the run below still has to report the same number
      // of outputs.
      HelperRun frozen = helper_sync(project, {"--frozen"});
      EXPECT_EQ(frozen.exit_code, 1);
      EXPECT_NE(frozen.err.find("interrupted canonical writes require ownership recovery; run sync without --frozen "
                                "first"),
                std::string::npos)
          << frozen.err;
    }
    // The flags are not repeated, so after a killed --add the dependency must already be in the
    // manifest. Points used with --add therefore have to lie after the manifest is saved.
    HelperRun next = helper_sync(project, {});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    if (provable > 0) {
      EXPECT_NE(next.out.find(recovered_line), std::string::npos) << next.out;
    } else {
      EXPECT_EQ(next.out.find("sync-recovered"), std::string::npos) << next.out;
    }
    Snapshot expected_store = expected;
    expected_store.erase(".kivo/" + std::string(paths::StoreLayout::k_journal_name));
    EXPECT_EQ(snapshot(project, false), expected_store);
    EXPECT_EQ(debris_of(project), std::vector<std::string>{});
    // Reached only when the ASSERTs above passed; after a failure the caller's variable keeps its
    // earlier value.
    if (recovered_out != nullptr) {
      *recovered_out = provable;
    }
  }

  // The store of an uninterrupted sync of a copy of `start`.
  Snapshot uninterrupted(const stdfs::path& start, const std::vector<std::string>& flags, std::string* out = nullptr,
                         bool with_journal = true) {
    static int serial = 0;
    stdfs::path project = copy_of(start, "reference-" + std::to_string(++serial));
    HelperRun run = helper_sync(project, flags);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (out != nullptr) {
      *out = run.out;
    }
    return snapshot(project, with_journal);
  }

  // Held by pointer because its value needs tmp(), so it is created in SetUp and not with the
  // fixture.
  std::unique_ptr<test::ScopedEnv> cache_env;
  // `--frozen` is tried once per test, on its first provable journal.
  bool m_frozen_checked = false;
};

TEST_F(CrashRecoveryTest, AFirstSyncKilledAtEachStepRecovers) {
  GitRemote& repo = first_release("pkg");
  stdfs::path start = new_project("fresh", "[dependencies]\n");
  const std::vector<std::string> add = {"--add", "pkg", repo.url()};
  std::string out;
  Snapshot expected = uninterrupted(start, add, &out);
  // The number of actions is taken from the reference run, so the last kill below always hits the
  // final action.
  std::size_t actions = count_lines(out, "applied: ");
  ASSERT_EQ(actions, 5U) << out;
  ASSERT_TRUE(expected.contains(".kivo/agents/a.md"));
  ASSERT_TRUE(expected.contains(".kivo/skills/s/SKILL.md"));

  std::size_t recovered = 0;
  // These first three points come before an output is in place, so no recovered count is checked
  // for them.
  kill_and_recover(start, "manifest-saved", add, expected);
  kill_and_recover(start, "journal-written", add, expected);
  kill_and_recover(start, "journal-written>temp-written#1", add, expected);
  // The number after the hash is how many actions completed before the kill, so each one leaves
  // that many outputs for the next sync to adopt.
  kill_and_recover(start, "action-applied#1", add, expected, &recovered);
  EXPECT_EQ(recovered, 1U);
  kill_and_recover(start, "action-applied#2", add, expected, &recovered);
  EXPECT_EQ(recovered, 2U);
  // All five outputs are in place but not yet in the lock, so the next run has to adopt every one
  // of them.
  kill_and_recover(start, "action-applied#" + std::to_string(actions), add, expected, &recovered);
  EXPECT_EQ(recovered, actions);
}

TEST_F(CrashRecoveryTest, AnUpdateKilledInItsSwapsAndRemovalsRecovers) {
  GitRemote& repo = first_release("pkg");
  // The dependency names no version, which lets a later plain sync move from the first release to
  // the second.
  stdfs::path start = new_project("settled", "[dependencies]\npkg = { url = \"" + repo.url() + "\" }\n");
  // Has to run before second_release; otherwise the project would settle on the newer content and
  // leave nothing to swap or remove.
  settle(start);
  // A local edit of an output upstream leaves alone is kept throughout.
  test::write_file(start / ".kivo/agents/keep.md", "my own edit\n");
  second_release(repo);

  std::string out;
  Snapshot expected = uninterrupted(start, {}, &out);
  EXPECT_EQ(expected.at(".kivo/agents/keep.md"), "my own edit\n");
  EXPECT_FALSE(expected.contains(".kivo/agents/b.md"));
  EXPECT_TRUE(expected.contains(".kivo/skills/s/extra.md"));
  std::size_t actions = count_lines(out, "applied: ");
  // The helper prints the kind of each action as a number. Its place in the output is also its
  // count for action-applied, which aims a kill right after the removal of b.
  std::size_t removal = position_of_action(out, static_cast<int>(AppliedActionKind::Remove));
  ASSERT_GT(removal, 0U) << out;

  kill_and_recover(start, "journal-written>swap-between-renames#1", {}, expected);
  kill_and_recover(start, "journal-written>swap-before-backup-removal#1", {}, expected);
  kill_and_recover(start, "action-applied#" + std::to_string(removal), {}, expected);
  kill_and_recover(start, "action-applied#" + std::to_string(actions), {}, expected);
}

TEST_F(CrashRecoveryTest, ASecondKillLeavesBothVersionsAndTheThirdRunAdoptsTheOneOnDisk) {
  GitRemote& repo = first_release("twice");
  stdfs::path project = new_project("twice", "[dependencies]\n");
  // Copied before the first run, so the reference below starts from an empty dependency list.
  stdfs::path reference_start = copy_of(project, "twice-start");
  // Leaves two outputs on disk and a journal, with no lock written for them.
  HelperRun first = helper_sync(project, {"--add", "twice", repo.url()}, "action-applied#2");
  ASSERT_EQ(first.signal, SIGKILL) << first.err;
  second_release(repo);

  // Dies after writing its own journal and before applying anything, so the disk still holds the
  // two outputs of the first run while the journal already plans newer ones.
  HelperRun second = helper_sync(project, {}, "journal-written");
  ASSERT_EQ(second.signal, SIGKILL) << second.err;
  // The first value() unwraps the result, the second the optional, so a missing journal stops the
  // test here.
  recovery::WriteIntent journal = recovery::read_intent(project).value().value();
  std::size_t with_both = 0;
  for (const auto& [dest, versions] : journal.outputs) {
    if (versions.size() == 2) {
      ++with_both;
      EXPECT_NE(versions[0].installed_checksum, versions[1].installed_checksum) << dest;
    }
  }
  // The two written before the first kill, whose upstream changed since:
  // the carried-over version, then the planned one.
  EXPECT_GE(with_both, 1U);

  HelperRun third = helper_sync(project, {});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_NE(third.out.find("sync-recovered: recovered ownership of 2 canonical outputs"), std::string::npos)
      << third.out;
  Snapshot expected = uninterrupted(reference_start, {"--add", "twice", repo.url()}, nullptr, false);
  Snapshot store = snapshot(project, false);
  // The dependency was added here while only v1.0.0 existed, but in the reference after v1.1.0, so
  // the two manifests are not required to agree.
  expected.erase("kivo.toml");
  store.erase("kivo.toml");
  EXPECT_EQ(store, expected);
  EXPECT_EQ(debris_of(project), std::vector<std::string>{});
}

TEST_F(CrashRecoveryTest, TwoSyncsOfOneProjectTakeTurns) {
  GitRemote& repo = first_release("pkg");
  stdfs::path project = new_project("shared", "[dependencies]\npkg = { url = \"" + repo.url() + "\" }\n");
  // Taken from a copy before either sync starts, which leaves the shared project itself unsynced.
  Snapshot expected = uninterrupted(project, {}, nullptr, false);
  // Both helpers run at once, and in a common folder each would truncate and overwrite the other's
  // output files.
  stdfs::path scratch_a = tmp() / "scratch-a";
  stdfs::path scratch_b = tmp() / "scratch-b";
  stdfs::create_directories(scratch_a);
  stdfs::create_directories(scratch_b);
  stdfs::path release = tmp() / "release";

  // The first holds its lock from the journal's write until told to go on.
  pid_t first = start_helper({"sync", project.string()},
                             {{"KIVO_PAUSE_AT", "journal-written"}, {"KIVO_PAUSE_UNTIL", release.string()}}, scratch_a);
  // The journal on disk shows that the first sync has its lock. Starting the second any earlier
  // could let it win the lock and reverse the roles.
  ASSERT_TRUE(test::wait_until([&] { return stdfs::exists(recovery::journal_path(project)); }));
  pid_t second = start_helper({"sync", project.string()}, {}, scratch_b);
  stdfs::path lock = project / ".kivo/sync.lock";
  // Results are only stored until both helpers are finished. A fatal assertion here would leave
  // the first one paused and neither of them reaped.
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(lock); });
  bool second_running = test::process_is_running(second);
  // Read before the release, so it shows what the second sync says while it waits, not what it
  // prints later.
  std::string waiting = test::read_file(scratch_b / "err");
  // The file's existence is the signal to go on, so it is created empty.
  test::write_file(release, "");
  HelperRun a = finish_helper(first, scratch_a);
  HelperRun b = finish_helper(second, scratch_b);

  EXPECT_TRUE(awaited) << "the second sync never asked for the lock";
  EXPECT_TRUE(second_running);
  EXPECT_EQ(waiting, std::string(k_sync_lock_wait_line) + "\n");
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(snapshot(project, false), expected);
}

}  // namespace
}  // namespace kivo::sync
