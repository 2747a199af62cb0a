/*
 * Runs `kivo rename` and checks where the item ends up in the store and the targets, which pair is
 * saved in the dependency's `rename` table, and what a refused or failed rename leaves behind. The
 * source may be given by its current store path, but the saved pair leads from the path the
 * package provides, so later renames replace that pair instead of chaining. Two kinds of failure
 * must be told apart: a rename that cannot move the item leaves manifest and lock as they were,
 * while a failed copy into a target keeps the new pair in the manifest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/git_project.hpp"
#include "cli/installed_project.hpp"
#include "config/manifest_files.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class RenameCli : public GitProject {
 protected:
  // Reads from disk on each call, so it shows what the last command really saved.
  std::string manifest_text() const { return read_file(project() / "kivo.toml"); }
};

// A table of bad requests run against one project. Since no row may write anything, the rows share
// the same lock, and a single comparison after the loop is enough.
TEST_F(RenameCli, RefusalsComeBeforeAnythingIsWritten) {
  set_up_package();
  // The lock a sync of the package would leave, plus an item of the project
  // itself and one only pending deletion.
  InstalledProject installed(project());
  installed.agent("pkg", "coder", "---\nname: coder\n---\n", "1.0.0", {".claude"});
  installed.agent("_self", "own", "---\nname: own\n---\n", std::nullopt);
  installed.agent("pkg", "gone", "---\nname: gone\n---\n");
  // The state has to be changed before `write_lock`, or the file would list `gone` as an ordinary
  // item. With its output pending deletion, `agents/gone.md` is refused in the same words as a
  // path the lock never held.
  installed.lock().items.find("agent/gone")->outputs[0].state = lock::OutputState::pending_deletion();
  installed.write_lock();
  const std::string manifest = manifest_text();
  const std::string lock_before = read_file(project() / "kivo.lock");

  struct Case {
    std::string from;
    std::string to;
    std::string message;  // after "error: source error: "
  };
  // The rows also fix the order of the checks. With both paths empty the message is about the
  // source, so that is validated before the destination. `/agents/coder.md` is called invalid
  // rather than unmanaged, so path checks precede the lookup. `agents/../../helper.md` goes one
  // level down and two up, ending one above the root. A drive letter counts as absolute whatever
  // the host system.
  const std::vector<Case> cases = {
      {"../agents/coder.md", "agents/helper.md",
       "rename: invalid path `../agents/coder.md`: destination path cannot escape target root: ../agents/coder.md"},
      {"/agents/coder.md", "agents/helper.md",
       "rename: invalid path `/agents/coder.md`: destination path must be relative, got absolute value: "
       "/agents/coder.md"},
      {"", "agents/helper.md", "rename: invalid path ``: destination path cannot be empty"},
      {"", "", "rename: invalid path ``: destination path cannot be empty"},
      {"agents/coder.md", "agents/../../helper.md",
       "rename: invalid destination path `agents/../../helper.md`: destination path cannot escape target root: "
       "agents/../../helper.md"},
      {"agents/coder.md", "C:\\helper.md",
       "rename: invalid destination path `C:\\helper.md`: destination path must be relative, got absolute value: "
       "C:\\helper.md"},
      {"agents/coder.md", "", "rename: invalid destination path ``: destination path cannot be empty"},
      {"agents/nope.md", "agents/helper.md", "rename: `agents/nope.md` is not a managed item"},
      {"agents/gone.md", "agents/helper.md", "rename: `agents/gone.md` is not a managed item"},
      // The project's own package is no dependency of the manifest.
      {"agents/own.md", "agents/mine.md", "_self: dependency `_self` not found in kivo.toml"},
  };
  for (const Case& c : cases) {
    RunResult r = kivo({"rename", c.from, c.to});
    EXPECT_EQ(r.exit_code, 3) << c.from << " -> " << c.to;
    EXPECT_EQ(r.out, "") << c.from;
    EXPECT_EQ(r.err, "error: source error: " + c.message + "\n") << c.from << " -> " << c.to;
  }
  EXPECT_EQ(manifest_text(), manifest);
  EXPECT_EQ(read_file(project() / "kivo.lock"), lock_before);

  stdfs::remove(project() / "kivo.lock");
  // The leftover file must be deleted, or the last check could not show that a rename without a
  // kivo.lock is refused before it creates `sync.lock`.
  stdfs::remove(project() / ".kivo/sync.lock");  // the `_self` case reached the sync
  RunResult unlocked = kivo({"rename", "agents/coder.md", "agents/helper.md"});
  EXPECT_EQ(unlocked.exit_code, 3);
  EXPECT_EQ(unlocked.err, "error: source error: rename: `agents/coder.md` is not a managed item\n");
  EXPECT_EQ(manifest_text(), manifest);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/sync.lock"));
}

TEST_F(RenameCli, ABackslashedPathFindsTheItemWhichMovesUnderItsNewName) {
  std::map<std::string, std::string> files = package_files();
  files["agents/coder.md"] = "---\nname: coder\ndescription: Writes code\n---\nWrite it.\n";
  write_manifest(publish("pkg", files), {".agents", ".claude"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  ASSERT_TRUE(stdfs::exists(project() / ".kivo/agents/coder.md"));

  // The separator is matched loosely but kept as typed: the item is found in the store as
  // agents/coder.md, while the message and the saved key both hold the backslash.
  RunResult r = kivo({"rename", "agents\\coder.md", "agents/helper.md"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  renamed agents\\coder.md \u2192 agents/helper.md\n")) << r.out;
  auto config = config::load_config(project());
  ASSERT_TRUE(config) << config.error().message();
  const config::InstallDep* dep = config->dependencies.find("pkg");
  ASSERT_NE(dep, nullptr);
  ASSERT_TRUE(dep->filter.rename);
  ASSERT_EQ(dep->filter.rename->size(), 1u);
  EXPECT_EQ(dep->filter.rename->begin()->first, "agents\\coder.md");
  EXPECT_EQ(dep->filter.rename->begin()->second, "agents/helper.md");
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/coder.md"));
  // The move leaves the content alone: the file is byte for byte what the package published, so
  // its front matter still says `name: coder`.
  EXPECT_EQ(read_file(project() / ".kivo/agents/helper.md"), files["agents/coder.md"]);
  EXPECT_FALSE(stdfs::exists(project() / ".agents/agents/coder.md"));
  EXPECT_TRUE(stdfs::exists(project() / ".agents/agents/helper.md"));

  // A target copy that fails makes the rename fail, its change saved.
  stdfs::remove_all(project() / ".claude");
  // A regular file where the target folder belongs makes the copy into `.claude` fail. The result
  // is exit code 1 with the new pair still in the manifest, unlike the refusals, which restore it.
  write_file(project() / ".claude", "a file where a target belongs\n");
  RunResult failed = kivo({"rename", "agents/reviewer.md", "agents/critic.md", "--json"});
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_NE(failed.out.find("\"ok\":false"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("renamed"), std::string::npos);
  EXPECT_NE(manifest_text().find("agents/critic.md"), std::string::npos) << manifest_text();
}

// The pairs of `pkg`'s `rename` table, as saved.
std::vector<std::pair<std::string, std::string>> rename_pairs(const stdfs::path& project, const std::string& name) {
  auto config = config::load_config(project);
  // A non-fatal check, because gtest's ASSERT macros need a function returning void. The code
  // therefore goes on after a failed load, and the next lookup has to guard against it.
  EXPECT_TRUE(config) << config.error().message();
  std::vector<std::pair<std::string, std::string>> pairs;
  // A failed load, an unknown dependency and a missing table all end as an empty list. The pointer
  // refers into `config`, so the pairs are copied out before that goes out of scope.
  const config::InstallDep* dep = config ? config->dependencies.find(name) : nullptr;
  if (dep != nullptr && dep->filter.rename) {
    pairs.assign(dep->filter.rename->begin(), dep->filter.rename->end());
  }
  return pairs;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(RenameCli, AnItemRenamedBeforeMovesOnUnderOnePair) {
  set_up_package({".claude"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  struct Step {
    std::string from;
    std::string to;
    std::string moved;  // the store path the item now has
  };
  // The order matters, as the second step for an item starts where the first one left it. A bare
  // name keeps the folder and the extension: `judge` for agents/critic.md gives agents/judge.md,
  // and `audit` for a skill gives skills/audit.
  const std::vector<Step> steps = {
      {"agents/reviewer.md", "agents/critic.md", "agents/critic.md"},
      {"agents/critic.md", "judge", "agents/judge.md"},
      {"skills/review", "skills/check", "skills/check"},
      {"skills/check", "audit", "skills/audit"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.from + " -> " + step.to);
    RunResult r = kivo({"rename", step.from, step.to});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A rename that saved its pair but moved nothing would show up here.
    EXPECT_EQ(r.out.find("already up to date"), std::string::npos) << r.out;
    EXPECT_TRUE(stdfs::exists(project() / ".kivo" / step.moved));
    if (step.from != step.moved) {
      EXPECT_FALSE(stdfs::exists(project() / ".kivo" / step.from));
    }
  }
  // The agent's skill reference follows its new name.
  EXPECT_NE(read_file(project() / ".kivo/agents/judge.md").find("  - audit\n"), std::string::npos);
  // Four renames leave two pairs. Each is keyed by the path in the package and holds the last
  // destination as typed, so `agents/critic.md` appears on neither side and `judge` is not
  // expanded.
  EXPECT_EQ(rename_pairs(project(), "pkg"), (Pairs{{"agents/reviewer.md", "judge"}, {"skills/review", "audit"}}));
  RunResult doctor = kivo({"doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
}

// Both packages provide the same files, so their agents compete for agents/reviewer.md and the one
// from `a` is installed as reviewer__a.md. Moving it away ends the collision, so the agent from
// `b` must hold the plain name, with no suffixed copy left over.
TEST_F(RenameCli, AnItemACollisionRenamedMovesAndTheOtherTakesTheFreedName) {
  std::string a = publish("a", package_files());
  std::string b = publish("b", package_files());
  write_file(project() / "kivo.toml", "[dependencies.a]\nurl = \"" + a + "\"\n\n[dependencies.b]\nurl = \"" + b +
                                          "\"\n\n[settings]\ntargets = [\".claude\"]\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  ASSERT_TRUE(stdfs::exists(project() / ".kivo/agents/reviewer__a.md"));

  RunResult r = kivo({"rename", "agents/reviewer__a.md", "agents/critic.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/critic.md"));
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/reviewer.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer__a.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer__b.md"));
  // The request named reviewer__a.md, but the saved key is the path inside the package; the
  // suffixed name exists only as long as the collision does.
  EXPECT_EQ(rename_pairs(project(), "a"), (Pairs{{"agents/reviewer.md", "agents/critic.md"}}));
}

// Nothing is written when the rename cannot work: a destination inside the
// item, a pair planning would not read, a name the sync cannot install.
TEST_F(RenameCli, ARenameThatCannotMoveTheItemLeavesTheProjectAsItWas) {
  std::map<std::string, std::string> files = package_files();
  // An agent whose own name looks like a collision's.
  files["agents/helper__pkg.md"] = "---\nname: helper__pkg\ndescription: Helps\n---\nHelp.\n";
  write_manifest(publish("pkg", files), {".claude"});
  // The added comment makes the comparison strict: a manifest rebuilt from its parsed values,
  // rather than restored as text, could lose it.
  write_file(project() / "kivo.toml", read_file(project() / "kivo.toml") + "\n# ours\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // A file where the last row needs a folder. It is placed after the sync, which should not meet
  // it, and before the snapshots, so that it belongs to the expected store.
  write_file(project() / ".kivo/agents/blocker", "not a folder\n");
  const std::string manifest = manifest_text();
  const std::string lock = read_file(project() / "kivo.lock");
  const std::vector<std::string> store = tree_of(project() / ".kivo");

  struct Case {
    std::string from;
    std::string to;
    std::string message;  // part of the error
    // A store write that failed leaves its journal for the next sync to recover.
    bool journal_left = false;
  };
  // The rows fail at different depths. The first two would put the item inside the path being
  // vacated. `helper__pkg` is the agent's real name, not a collision suffix, so no pair applies to
  // it. 300 letters plus `.md` make 303 bytes, over the limit of 255.
  const std::vector<Case> cases = {
      {"skills/review", "skills/review/inner",
       "error: source error: rename: destination `skills/review/inner` lies inside `skills/review`, which the "
       "rename removes\n"},
      {"agents/reviewer.md", "agents/reviewer.md/x.md",
       "error: source error: rename: destination `agents/reviewer.md/x.md` lies inside `agents/reviewer.md`, which "
       "the rename removes\n"},
      {"agents/helper__pkg.md", "agents/aide.md",
       "error: source error: rename: `agents/helper__pkg.md` would not move: no pair of the `rename` table of `pkg` "
       "applies to it\n"},
      {"agents/reviewer.md", "agents/" + std::string(300, 'r') + ".md", "cannot hold a name longer than 255 bytes"},
      // Refused only when the store write fails, after the manifest was saved.
      {"agents/reviewer.md", "agents/blocker/x.md", "blocker", true},
  };
  // Checked after each row rather than once at the end, because the project is shared and a
  // leftover from one row would otherwise be blamed on a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    RunResult r = kivo({"rename", c.from, c.to});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(manifest_text(), manifest);
    EXPECT_EQ(read_file(project() / "kivo.lock"), lock);
    std::vector<std::string> now = tree_of(project() / ".kivo");
    if (c.journal_left) {
      // Tolerates the journal without demanding it: erasing a name that is not in the list does
      // nothing. The rest of the listing must still match.
      std::erase(now, "pending-canonical.json");
    }
    EXPECT_EQ(now, store);
  }
  // A later sync and repair find the project as it was.
  RunResult again = kivo({"sync"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // The sync has no work to do even though the last row left its store write unfinished, so
  // recovery must bring back the old state rather than complete the rename.
  EXPECT_EQ(again.out, "\n  already up to date\n");
  RunResult repaired = kivo({"repair"});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_EQ(manifest_text(), manifest);
}

}  // namespace
}  // namespace kivo::test
