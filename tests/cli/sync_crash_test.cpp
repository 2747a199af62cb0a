#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/git_project.hpp"
#include "platform/crash_point.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

// `kivo sync` killed at each step of its writes, into the store, the
// targets, the harness configuration files, the native agent files and the
// lock: the next sync ends with the project an uninterrupted sync leaves,
// the user's own entries and files kept, no debris anywhere.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* k_users_mcp = R"({"mcpServers": {"mine": {"command": "my-server"}}})";
constexpr const char* k_users_settings =
    R"({"hooks": {"PreToolUse": [{"matcher": "Edit", "hooks": [{"type": "command", "command": "mine.sh"}]}]}})";
constexpr const char* k_guard_fragment =
    R"({"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "${KIVO_HOOK_DIR}/guard.sh"}]}]})";

bool is_debris(const std::string& rel) {
  for (const stdfs::path& part : stdfs::path(rel)) {
    std::string name = part.string();
    if ((name.starts_with(".tmp") && name.size() == 10) || (name.starts_with(".") && name.ends_with(".old"))) {
      return true;
    }
  }
  return false;
}

// The project's files by path, the project's own path written as "{root}"
// (hook commands name it), leaving out what a sync may leave behind without
// changing the project.
std::map<std::string, std::string> contents_of(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  const std::string root_text = root.string();
  for (const std::string& rel : tree_of(root)) {
    if (rel.ends_with("/") || rel.starts_with(".kivo/cache/") || rel.starts_with(".kivo/staging/") ||
        rel == ".kivo/sync.lock" || rel.starts_with(".kivo/.models-cache") || rel == ".kivo/models-cache.json") {
      continue;
    }
    std::string text = read_file(root / rel);
    for (std::size_t at = text.find(root_text); at != std::string::npos; at = text.find(root_text, at)) {
      text.replace(at, root_text.size(), "{root}");
    }
    out[rel] = text;
  }
  return out;
}

// Names each path whose bytes differ, rather than both trees whole.
void expect_same_files(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& want) {
  for (const auto& [path, text] : want) {
    auto found = got.find(path);
    if (found == got.end()) {
      ADD_FAILURE() << "missing: " << path;
    } else {
      EXPECT_EQ(found->second, text) << path;
    }
  }
  for (const auto& [path, text] : got) {
    EXPECT_TRUE(want.contains(path)) << "unexpected: " << path << "\n" << text;
  }
}

// The files of the harness targets: everything but the store and the lock.
std::map<std::string, std::string> target_files_of(const stdfs::path& root) {
  std::map<std::string, std::string> out = contents_of(root);
  std::erase_if(out, [](const auto& entry) {
    return entry.first.starts_with(".kivo/") || entry.first == "kivo.lock" || entry.first == "kivo.toml";
  });
  return out;
}

class SyncCrashCli : public GitProject {
 protected:
  void SetUp() override {
    GitProject::SetUp();
    url = publish("pkg", package_files());
    write_file(tmp() / "localpkg/agents/helper.md", "---\nname: helper\ndescription: Helps out\n---\nHelp.\n");
    write_manifest(url, {".agents", ".claude", ".codex"}, "^1.0",
                   "\n[dependencies.local]\npath = \"../localpkg\"\n");
    // The project's own hook and MCP server.
    write_file(project() / "hooks/guard/hook.toml", "[targets.\".claude\"]\n");
    write_file(project() / "hooks/guard/claude.json", k_guard_fragment);
    write_file(project() / "hooks/guard/guard.sh", "#!/bin/sh\nexit 0\n");
    write_file(project() / "mcp/github/mcp.toml", "command = \"npx\"\nargs = [\"-y\", \"srv\"]\n");
    // What the user keeps in the harness folder.
    write_file(project() / ".claude/.mcp.json", k_users_mcp);
    write_file(project() / ".claude/settings.local.json", k_users_settings);
    write_file(project() / ".claude/skills/mine/SKILL.md", "---\nname: mine\ndescription: My own\n---\nMine.\n");
  }

  stdfs::path copy_project(const stdfs::path& from, const std::string& name) {
    stdfs::path to = tmp() / name;
    stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    return to;
  }

  RunResult sync_in(const stdfs::path& dir, const std::string& crash_at = "") {
    RunOptions o = options(crash_at.empty() ? std::map<std::string, std::optional<std::string>>{}
                                            : std::map<std::string, std::optional<std::string>>{
                                                  {"KIVO_CRASH_AT", crash_at}});
    o.cwd = dir;
    return run_kivo({"sync"}, o);
  }

  // Kills a sync of a copy of `start` at each point, then checks that the
  // next sync leaves what an uninterrupted one leaves.
  void kill_table(const stdfs::path& start, const std::vector<std::string>& points) {
    stdfs::path reference = copy_project(start, "reference-" + std::to_string(++m_serial));
    RunResult whole = sync_in(reference);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::map<std::string, std::string> expected = contents_of(reference);
    ASSERT_TRUE(expected.contains(".claude/settings.local.json"));
    ASSERT_NE(expected.at(".claude/settings.local.json").find("mine.sh"), std::string::npos);
    ASSERT_NE(expected.at(".claude/.mcp.json").find("my-server"), std::string::npos);

    for (const std::string& point : points) {
      SCOPED_TRACE(point);
      stdfs::path project_copy = copy_project(start, "case-" + std::to_string(++m_serial));
      RunResult killed = sync_in(project_copy, point);
      ASSERT_EQ(killed.exit_code, -1) << "not killed: " << killed.err;
      const std::map<std::string, std::string> killed_targets = target_files_of(project_copy);
      RunResult next = sync_in(project_copy);
      ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
      expect_same_files(contents_of(project_copy), expected);
      // What the next sync wrote into the targets is on its report.
      if (target_files_of(project_copy) != killed_targets) {
        EXPECT_EQ(next.out.find("already up to date"), std::string::npos) << next.out;
      }
      std::vector<std::string> debris;
      for (const std::string& rel : tree_of(project_copy)) {
        if (is_debris(rel)) {
          debris.push_back(rel);
        }
      }
      EXPECT_EQ(debris, std::vector<std::string>{});
    }
  }

  std::string url;
  int m_serial = 0;
};

// The kill and pause points are compiled in only with KIVO_CRASH_POINTS.
#define SKIP_WITHOUT_CRASH_POINTS()                           \
  if (!platform::k_crash_points_enabled) {                    \
    GTEST_SKIP() << "built without crash points";             \
  }

TEST_F(SyncCrashCli, AFirstSyncKilledAnywhereEndsAsAnUninterruptedOne) {
  SKIP_WITHOUT_CRASH_POINTS();
  kill_table(project(), {"journal-written", "action-applied#2", "target-output-written#1", "target-output-written#4",
                         "targets-copied", "targets-copied>temp-written#1", "config-entries-written",
                         "config-entries-written>temp-written#1", "native-agents-written", "lock-written",
                         "manifest-written"});
}

TEST_F(SyncCrashCli, AnUpdateKilledAnywhereEndsAsAnUninterruptedOne) {
  SKIP_WITHOUT_CRASH_POINTS();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  write_file(tmp() / "localpkg/agents/helper.md", "---\nname: helper\ndescription: Helps out\n---\nHelp kindly.\n");
  write_file(tmp() / "localpkg/agents/second.md", "---\nname: second\ndescription: Another\n---\nTwo.\n");
  kill_table(project(), {"journal-written", "action-applied#1", "target-output-written#1", "targets-copied",
                         "native-agents-written>temp-written#1", "lock-written", "manifest-written"});
}

// Commands that write the lock beside the sync engine, run between a killed
// sync and the next one: they adopt what the journal proves, so the next
// sync finishes instead of halting on a lock changed under its journal.
TEST_F(SyncCrashCli, ALockWrittenAfterAKilledSyncKeepsTheProjectRecoverable) {
  SKIP_WITHOUT_CRASH_POINTS();
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // An edit `resolve` accepts, so that it writes the lock.
  write_file(project() / ".kivo/agents/helper.md", "---\nname: helper\ndescription: Helps out\n---\nMine now.\n");
  write_file(tmp() / "localpkg/agents/second.md", "---\nname: second\ndescription: Another\n---\nTwo.\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"unlink", ".codex"}, std::vector<std::string>{"resolve"}}) {
    SCOPED_TRACE(command.front());
    stdfs::path copy = copy_project(project(), "between-" + command.front());
    ASSERT_EQ(sync_in(copy, "targets-copied").exit_code, -1);
    ASSERT_TRUE(stdfs::exists(copy / ".kivo/pending-canonical.json"));
    RunOptions in_copy = options();
    in_copy.cwd = copy;
    RunResult between = run_kivo(command, in_copy);
    ASSERT_EQ(between.exit_code, 0) << between.out << between.err;
    EXPECT_NE(read_file(copy / "kivo.lock").find("agent/second"), std::string::npos);

    RunResult next = sync_in(copy);
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_FALSE(stdfs::exists(copy / ".kivo/pending-canonical.json"));
    EXPECT_EQ(read_file(copy / ".kivo/agents/second.md"), read_file(tmp() / "localpkg/agents/second.md"));
    EXPECT_NE(read_file(copy / ".claude/agents/second.md").find("Two."), std::string::npos);
  }
}

// `kivo unlink` killed at each step of its writes: the next unlink, or the
// next sync, ends with the project an uninterrupted unlink leaves, and
// doctor finds nothing to say.
TEST_F(SyncCrashCli, AnUnlinkKilledAnywhereEndsAsAnUninterruptedOne) {
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  write_file(project() / ".gitignore", ".kivo/\n");
  // A copy's hook commands name the project it was copied from until a
  // sync names the copy.
  auto files_of = [&](const stdfs::path& root) {
    std::map<std::string, std::string> files = contents_of(root);
    const std::string original = project().string();
    for (auto& [rel, text] : files) {
      for (std::size_t at = text.find(original); at != std::string::npos; at = text.find(original, at)) {
        text.replace(at, original.size(), "{root}");
      }
    }
    return files;
  };
  RunOptions o = options();
  o.cwd = copy_project(project(), "unlinked");
  ASSERT_EQ(run_kivo({"unlink", ".codex"}, o).exit_code, 0);
  const std::map<std::string, std::string> expected = files_of(o.cwd);
  ASSERT_EQ(expected.at("kivo.lock").find("\".codex\""), std::string::npos);

  for (const std::string point : {"manifest-saved", "lock-written"}) {
    for (const std::vector<std::string>& next : {std::vector<std::string>{"unlink", ".codex"},
                                                 std::vector<std::string>{"sync"}}) {
      SCOPED_TRACE(point + " then " + next.front());
      o.cwd = copy_project(project(), "unlink-" + std::to_string(++m_serial));
      o.env["KIVO_CRASH_AT"] = point;
      ASSERT_EQ(run_kivo({"unlink", ".codex"}, o).exit_code, -1);
      o.env.erase("KIVO_CRASH_AT");
      RunResult after = run_kivo(next, o);
      ASSERT_EQ(after.exit_code, 0) << after.out << after.err;
      expect_same_files(files_of(o.cwd), expected);
      RunResult doctor = run_kivo({"doctor"}, o);
      EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out << doctor.err;
    }
  }
}

// With hooks, MCP servers and the user's own entries in the harness files,
// a sync with nothing to do writes nothing at all.
TEST_F(SyncCrashCli, ANoOpSyncRewritesNoHarnessFile) {
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  std::map<std::string, long long> before;
  for (const std::string& rel : tree_of(project())) {
    if (!rel.ends_with("/") && !rel.starts_with(".kivo/")) {
      before[rel] = mtime_of(project() / rel);
    }
  }
  ASSERT_TRUE(before.contains(".claude/settings.local.json"));
  ASSERT_TRUE(before.contains(".claude/.mcp.json"));
  RunResult again = kivo({"sync"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "\n  already up to date\n");
  for (const auto& [rel, mtime] : before) {
    EXPECT_EQ(mtime_of(project() / rel), mtime) << rel;
  }
  // The hook's entry edited by hand: the long way again, the edit kept.
  std::string settings = read_file(project() / ".claude/settings.local.json");
  std::size_t at = settings.find("\"Bash\"");
  ASSERT_NE(at, std::string::npos);
  write_file(project() / ".claude/settings.local.json", settings.replace(at, 6, "\"Edit2\""));
  RunResult edited = kivo({"sync"});
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  EXPECT_NE(edited.err.find("config-divergence"), std::string::npos) << edited.err;
  settings = read_file(project() / ".claude/settings.local.json");
  EXPECT_NE(settings.find("\"Edit2\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"Bash\""), std::string::npos) << settings;
}

TEST_F(SyncCrashCli, TwoSyncsOfOneProjectTakeTurns) {
  SKIP_WITHOUT_CRASH_POINTS();
  const stdfs::path release = tmp() / "release";
  RunOptions held = options({{"KIVO_PAUSE_AT", "journal-written"}, {"KIVO_PAUSE_UNTIL", release.string()}});
  // The first sync holds the lock, paused; the second waits for it, then
  // finds nothing left to do.
  std::thread first([&] { EXPECT_EQ(run_kivo({"sync"}, held).exit_code, 0); });
  while (!stdfs::exists(project() / ".kivo/pending-canonical.json")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread second([&] {
    RunResult r = kivo({"sync"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("waiting"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("already up to date"), std::string::npos) << r.out;
  });
  // Let go only once the second is blocked on the lock: a fixed pause let
  // the first finish before a slow second start even reached it.
  EXPECT_TRUE(wait_until([&] { return lock_is_awaited(project() / ".kivo/sync.lock"); }));
  write_file(release, "");
  first.join();
  second.join();
  EXPECT_TRUE(stdfs::exists(project() / "kivo.lock"));
}

}  // namespace
}  // namespace kivo::test
