#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/git_project.hpp"

// What the user wrote into a copy kivo placed in a target survives the
// copy's item going away: the copy stays as it is, no longer managed.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class EditedCopiesCli : public GitProject {
 protected:
  // A path package (agent, three skills, a hook that OpenCode loads as a
  // plugin file) synced into `.claude`, `.codex` and `.opencode` of a
  // project of its own; the project's root.
  stdfs::path synced_project(const std::string& name) {
    const stdfs::path package = tmp() / ("pkg-" + name);
    for (const auto& [rel, text] : package_files()) {
      write_file(package / rel, text);
    }
    for (const char* skill : {"style", "tests"}) {
      write_file(package / "skills" / skill / "SKILL.md",
                 std::string("---\nname: ") + skill + "\ndescription: About " + skill + "\n---\nDo it.\n");
    }
    write_file(package / "hooks/guard/hook.toml",
               "visibility = \"exported\"\n[targets.\".opencode\"]\nfragment = \"plugin.ts\"\n");
    write_file(package / "hooks/guard/plugin.ts", "export const Guard = async () => ({});\n");
    const stdfs::path root = tmp() / ("proj-" + name);
    write_file(root / "kivo.toml", "[dependencies.pkg]\npath = \"" + package.string() +
                                       "\"\n\n[settings]\ntargets = [\".claude\", \".codex\", \".opencode\"]\n");
    write_file(root / ".gitignore", ".kivo/\n");
    RunResult sync = in(root, {"sync"});
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    return root;
  }

  RunResult in(const stdfs::path& root, const std::vector<std::string>& args) const {
    RunOptions o = options();
    o.cwd = root;
    return run_kivo(args, o);
  }

  static std::string kept_warning(const std::string& target, const std::string& dest) {
    return "warning: target `" + target + "` item `" + dest +
           "` diverged from kivo.lock checksum; preserving local content, which kivo no longer manages\n";
  }
};

// The edits a test makes, by path below the project, with what each holds.
std::map<std::string, std::string> edit_copies(const stdfs::path& root,
                                               const std::map<std::string, std::string>& appended) {
  std::map<std::string, std::string> edited;
  for (const auto& [rel, text] : appended) {
    const std::string before = stdfs::exists(root / rel) ? read_file(root / rel) : std::string();
    write_file(root / rel, before + text);
    edited[rel] = before + text;
  }
  return edited;
}

// An item that goes (its dependency removed, or no longer providing it)
// leaves the copies the user edited in place, each named, and the lock
// forgets them; only a forced sync removes them.
TEST_F(EditedCopiesCli, EditedCopiesOfAnItemThatGoesStayUnmanaged) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    bool kept;
  };
  const std::vector<Case> cases = {{"removed", {"remove", "pkg"}, true},
                                   {"dropped upstream", {"sync"}, true},
                                   {"dropped upstream, forced", {"sync", "--force"}, false}};
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path root = synced_project(std::to_string(++serial));
    ASSERT_TRUE(stdfs::exists(root / ".opencode/plugins/kivo-guard.ts"));
    const std::map<std::string, std::string> edited =
        edit_copies(root, {{".claude/skills/review/SKILL.md", "Mine.\n"},       // an edited skill
                           {".codex/skills/review/notes.md", "my notes\n"},     // a file added to one
                           {".claude/agents/reviewer.md", "My way.\n"},         // an edited native agent
                           {".opencode/plugins/kivo-guard.ts", "// mine\n"}});  // an edited hook plugin
    if (c.command.front() == "sync") {
      const stdfs::path package = tmp() / ("pkg-" + std::to_string(serial));
      stdfs::remove(package / "agents/reviewer.md");
      stdfs::remove_all(package / "skills");
      stdfs::remove_all(package / "hooks");
      write_file(package / "agents/other.md", "---\nname: other\ndescription: Stays\n---\nOther.\n");
    }

    RunResult gone = in(root, c.command);
    ASSERT_EQ(gone.exit_code, 0) << gone.out << gone.err;
    // The copies nobody touched go either way.
    for (const char* rel : {".opencode/skills/review", ".opencode/hooks/guard", ".codex/agents/reviewer.toml",
                            ".opencode/agents/reviewer.md", ".claude/skills/style", ".kivo/skills/review"}) {
      EXPECT_FALSE(stdfs::exists(root / rel)) << rel;
    }
    const std::vector<std::pair<std::string, std::string>> warned = {{".claude", "skills/review"},
                                                                     {".codex", "skills/review"},
                                                                     {".claude", "agents/reviewer.md"},
                                                                     {".opencode", "plugins/kivo-guard.ts"}};
    const std::string lock = read_file(root / "kivo.lock");
    EXPECT_EQ(lock.find("reviewer"), std::string::npos) << lock;
    EXPECT_EQ(lock.find("skills/review"), std::string::npos) << lock;
    EXPECT_EQ(lock.find("guard"), std::string::npos) << lock;
    if (!c.kept) {
      for (const auto& [rel, text] : edited) {
        EXPECT_FALSE(stdfs::exists(root / rel)) << rel;
      }
      EXPECT_EQ(gone.err.find("diverged"), std::string::npos) << gone.err;
      continue;
    }
    for (const auto& [rel, text] : edited) {
      EXPECT_EQ(read_file(root / rel), text) << rel;
    }
    for (const auto& [target, dest] : warned) {
      EXPECT_NE(gone.err.find(kept_warning(target, dest)), std::string::npos) << gone.err;
    }
    EXPECT_EQ(read_file(root / ".kivo/native-agents.json").find("reviewer"), std::string::npos);

    // The next sync has nothing to say of them and leaves them be.
    RunResult again = in(root, {"sync"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("diverged"), std::string::npos) << again.err;
    for (const auto& [rel, text] : edited) {
      EXPECT_EQ(read_file(root / rel), text) << rel;
    }
    EXPECT_EQ(read_file(root / "kivo.lock"), lock);
    RunResult doctor = in(root, {"doctor"});
    EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out << doctor.err;
  }
}

// `kivo unlink` removes what kivo placed and keeps what the user edited:
// an edited skill, a skill folder they added a file to, an edited native
// agent. The folder stays, and nothing of the target stays in the lock.
TEST_F(EditedCopiesCli, UnlinkKeepsTheCopiesTheUserEdited) {
  const stdfs::path root = synced_project("unlink");
  const std::map<std::string, std::string> edited =
      edit_copies(root, {{".claude/skills/review/SKILL.md", "Mine.\n"},
                         {".claude/skills/style/notes.md", "my notes\n"},
                         {".claude/agents/reviewer.md", "My way.\n"}});

  RunResult unlinked = in(root, {"unlink", ".claude"});
  ASSERT_EQ(unlinked.exit_code, 0) << unlinked.err;
  EXPECT_EQ(unlinked.out, "  \u2713 unlinked `.claude` (removed 1 managed output)\n");
  for (const char* dest : {"agents/reviewer.md", "skills/review", "skills/style"}) {
    EXPECT_NE(unlinked.err.find(kept_warning(".claude", dest)), std::string::npos) << unlinked.err;
  }
  for (const auto& [rel, text] : edited) {
    EXPECT_EQ(read_file(root / rel), text) << rel;
  }
  EXPECT_TRUE(stdfs::exists(root / ".claude/skills/style/SKILL.md"));
  EXPECT_FALSE(stdfs::exists(root / ".claude/skills/tests"));
  EXPECT_EQ(read_file(root / "kivo.lock").find("\".claude\""), std::string::npos);
  EXPECT_EQ(read_file(root / ".kivo/native-agents.json").find("claude"), std::string::npos);

  RunResult sync = in(root, {"sync"});
  ASSERT_EQ(sync.exit_code, 0) << sync.err;
  for (const auto& [rel, text] : edited) {
    EXPECT_EQ(read_file(root / rel), text) << rel;
  }
  RunResult doctor = in(root, {"doctor"});
  EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out << doctor.err;
}

// A hook's plugin file is hashed as the file it is: doctor took it for a
// folder and reported every one as divergent.
TEST_F(EditedCopiesCli, DoctorChecksAHookPluginFileAsAFile) {
  const stdfs::path root = synced_project("doctor");
  RunResult clean = in(root, {"doctor"});
  EXPECT_EQ(clean.out, "  all checks passed\n") << clean.out << clean.err;
  edit_copies(root, {{".opencode/plugins/kivo-guard.ts", "// mine\n"}});
  RunResult edited = in(root, {"doctor"});
  EXPECT_TRUE(edited.out.starts_with("  \u26a0 divergent in target: .opencode/plugins/kivo-guard.ts (local "
                                     "modifications)\n"))
      << edited.out;
}

}  // namespace
}  // namespace kivo::test
