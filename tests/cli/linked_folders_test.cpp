/*
 * Runs the kivo command line on throwaway projects in which one folder is a symbolic link, then
 * compares exit codes, messages and the files on both sides of the link. The fixture writes one
 * local package, `pkg`, and each project is created beside it. The first test walks a table of
 * links that exist before the command runs. The second syncs a healthy project and only then swaps
 * a target folder for a link, so that the lock already records a file at that path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/git_project.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

// Folders of a project that are symbolic links to somewhere else: nothing
// is written, moved or deleted through them, and the command says why.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// `../pkg` resolves from the project root, so a project using this manifest has to be a direct
// child of `tmp()`, next to the `pkg` folder that `SetUp` writes.
constexpr const char* k_manifest =
    "[dependencies.pkg]\npath = \"../pkg\"\n\n[settings]\n"
    "targets = [\".agents\", \".claude\", \".codex\", \".opencode\", \".cursor\"]\n";

class LinkedFolderCli : public GitProject {
 protected:
  void SetUp() override {
    GitProject::SetUp();
    write_file(tmp() / "pkg/kivo.toml", "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n");
    write_file(tmp() / "pkg/agents/reviewer.md", "---\nname: reviewer\ndescription: Reviews\n---\nReview.\n");
    write_file(tmp() / "pkg/skills/review/SKILL.md", "---\nname: review\ndescription: How\n---\nLook.\n");
  }

  // A fresh project, `.kivo/` ignored so that doctor has nothing to say
  // about it; `manifest` empty for none.
  stdfs::path fresh_project(const std::string& name, const std::string& manifest = k_manifest) {
    stdfs::path root = tmp() / name;
    stdfs::create_directories(root);
    if (!manifest.empty()) {
      write_file(root / "kivo.toml", manifest);
    }
    write_file(root / ".gitignore", ".kivo/\n");
    // The cases paste this path into the messages they expect, so it is returned with links and
    // dots resolved. `canonical` fails on a path that does not exist, which is why the folder is
    // created first.
    return stdfs::canonical(root);
  }

  // Copies the fixture's options and changes only the working directory; the command finds its
  // project from there, without a `--root` argument.
  RunResult kivo_in(const stdfs::path& root, const std::vector<std::string>& args) const {
    RunOptions o = options();
    o.cwd = root;
    return run_kivo(args, o);
  }
};

// Each row builds its own project and link, runs one command, and checks the message, the folder
// outside and a skill the user wrote by hand. Rows with exit code 1 go on to check that the rest
// of the sync was completed; the rows with 2 or 3 expect an `error:` line instead of a warning.
TEST_F(LinkedFolderCli, NothingIsWrittenOrMovedThroughALinkLeadingOutOfItsRoot) {
  struct Case {
    std::string link;    // the linked folder, in the project
    std::string points;  // where it points: "{outside}" or a path relative to the link's folder
    std::vector<std::string> command;
    int exit_code;
    std::string said;  // with "{project}" and "{outside}"
    // Rows that leave this out get the shared manifest. The `add` row brings its own, without a
    // dependency, because the command itself adds `pkg`.
    std::string manifest = k_manifest;
  };
  const std::string refused_agent =
      "warning: target `{target}`: recorded output `agents/{file}` of target `{target}` lies in {outside} which is "
      "outside {project}\n";
  // Fills in `{target}`, which occurs twice, and `{file}`, which occurs once; `{outside}` and
  // `{project}` stay as holes for the loop below, since those paths differ per row. With `.claude`
  // and `reviewer.md` the text reads "target `.claude`: recorded output `agents/reviewer.md` of
  // target `.claude`".
  auto agent_refusal = [&](const std::string& target, const std::string& file) {
    std::string text = refused_agent;
    for (std::size_t at = text.find("{target}"); at != std::string::npos; at = text.find("{target}")) {
      text.replace(at, 8, target);
    }
    return text.replace(text.find("{file}"), 6, file);
  };
  const std::vector<Case> cases = {
      {".claude/agents", "{outside}", {"sync"}, 1, agent_refusal(".claude", "reviewer.md")},
      {".codex/agents", "{outside}", {"sync"}, 1, agent_refusal(".codex", "reviewer.toml")},
      {".opencode/agents", "{outside}", {"sync"}, 1, agent_refusal(".opencode", "reviewer.md")},
      {".cursor/agents", "{outside}", {"add", "../pkg"}, 1, agent_refusal(".cursor", "reviewer.md"),
       "[settings]\ntargets = [\".cursor\"]\n"},
      // Inside the project, but in another target.
      {".claude/agents", "../.codex/agents", {"sync"}, 1,
       "warning: target `.claude`: recorded output `agents/reviewer.md` of target `.claude` lies in "
       "{project}/.codex/agents which is outside {project}/.claude\n"},
      {".kivo/staging", "{outside}", {"sync"}, 3,
       "error: source error: pkg: staged copy `{project}/.kivo/staging/pkg/claude` lies in {outside}/pkg which is "
       "outside {project}/.kivo\n"},
      {".kivo-src", "{outside}", {"adopt", ".claude/skills/mine"}, 2,
       "error: invalid request: .kivo-src/skills/mine lies in {outside}/skills which is outside {project}\n"},
      {".kivo", "{outside}", {"sync"}, 2,
       "error: config error: invalid config: {project}/.kivo resolves to {outside} which is outside {project}. The "
       "managed root may be a symlink. Use --root to override.\n"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.points + ": kivo " + c.command.front());
    // The number gives every row its own pair of folders, such as `case-1` and `outside-1`, so
    // that no row sees what an earlier one left.
    const stdfs::path root = fresh_project("case-" + std::to_string(++serial), c.manifest);
    const stdfs::path outside = tmp() / ("outside-" + std::to_string(serial));
    write_file(outside / "keep.txt", "the user's\n");
    write_file(root / ".claude/skills/mine/SKILL.md", "---\nname: mine\ndescription: Mine\n---\nMine.\n");
    // A link can only be created in a folder that exists, and its own name must still be free, so
    // just the parent is made here.
    stdfs::create_directories((root / c.link).parent_path());
    if (c.points != "{outside}") {
      // A relative link is resolved from the folder that holds it, so the same base is used here:
      // `.claude/agents` pointing to `../.codex/agents` means `.codex/agents` in the project.
      stdfs::create_directories((root / c.link).parent_path() / c.points);  // the folder the link names
    }
    stdfs::create_directory_symlink(c.points == "{outside}" ? outside : stdfs::path(c.points), root / c.link);

    RunResult r = kivo_in(root, c.command);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    std::string said = c.said;
    for (const auto& [hole, text] : {std::pair<std::string, std::string>{"{project}", root.string()},
                                     std::pair<std::string, std::string>{"{outside}", outside.string()}}) {
      // The search resumes behind the inserted path, so replaced text is not scanned again.
      for (std::size_t at = said.find(hole); at != std::string::npos; at = said.find(hole, at + text.size())) {
        said.replace(at, hole.size(), text);
      }
    }
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(outside), std::vector<std::string>{"keep.txt"});
    // In the `adopt` row this skill is the one named on the command line, so its unchanged text
    // shows that the refusal came before any move.
    EXPECT_EQ(read_file(root / ".claude/skills/mine/SKILL.md"), "---\nname: mine\ndescription: Mine\n---\nMine.\n");
    if (c.exit_code == 1) {
      // The refused file is not recorded; everything else is in place.
      EXPECT_TRUE(stdfs::exists(root / ".kivo/agents/reviewer.md"));
      // The target is the part before the slash: `.claude/agents` gives `.claude`.
      const std::string target = c.link.substr(0, c.link.find('/'));
      EXPECT_EQ(read_file(root / "kivo.lock").find("target_root = \"" + target + "\"\ndest_path = \"agents/"),
                std::string::npos)
          << read_file(root / "kivo.lock");
      // The link is still in place here, yet doctor has no complaint: the refused output was left
      // out of the lock, so it is not reported as missing or changed.
      RunResult doctor = kivo_in(root, {"doctor"});
      EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
      EXPECT_EQ(doctor.out, "  all checks passed\n") << doctor.out << doctor.err;
    }
  }
}

// A target folder replaced by a link after the sync: the recorded native
// file the link now shows is the user's, and stays.
TEST_F(LinkedFolderCli, ARemovalThroughALinkLeavesTheFileAndFails) {
  const stdfs::path root = fresh_project("proj-linked");
  // This sync records `agents/reviewer.md` for `.claude` in the lock; without that record the
  // removal would have no reason to touch the path.
  ASSERT_EQ(kivo_in(root, {"sync"}).exit_code, 0);
  const stdfs::path outside = tmp() / "outside";
  // The name matches the recorded output on purpose, so that the recorded path leads to this file
  // once the link is in place.
  write_file(outside / "reviewer.md", "the user's own reviewer\n");
  // The real folder has to go first, because a link cannot be created over an existing path.
  stdfs::remove_all(root / ".claude/agents");
  stdfs::create_directory_symlink(outside, root / ".claude/agents");

  RunResult r = kivo_in(root, {"remove", "pkg"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("warning: target `.claude`: recorded output `agents/reviewer.md` of target `.claude` lies in " +
                       outside.string() + " which is outside " + root.string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(outside / "reviewer.md"), "the user's own reviewer\n");
  // One refused target does not stop the removal: the store's copy and the `.codex` copy are gone
  // although the command exits with 1.
  EXPECT_FALSE(stdfs::exists(root / ".kivo/agents/reviewer.md"));
  EXPECT_FALSE(stdfs::exists(root / ".codex/agents/reviewer.toml"));
}

}  // namespace
}  // namespace kivo::test
