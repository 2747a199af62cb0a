#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

const std::string k_passed_over =
    "warning: `SKILL.md` at the project root is not installed as skill `selfskill`: the items found in "
    "`docs/examples/skills` take its place (a root `SKILL.md` counts only when no agent or skill is found below it)";

std::string root_skill(const std::string& body) {
  return "---\nname: selfskill\ndescription: The project itself\n---\n" + body + "\n";
}

// A project that is itself a skill: a `[package]` table and a `SKILL.md` at
// its root.
class ProjectSkillCli : public GitProject {
 protected:
  void manifest(const std::string& targets) const {
    write_file(project() / "kivo.toml",
               "[package]\nname = \"selfskill\"\nversion = \"1.0.0\"\n\n[settings]\ntargets = [" + targets + "]\n");
  }
};

TEST_F(ProjectSkillCli, ADeeperSkillsFolderStillWinsButSaysSo) {
  manifest("\".claude\"");
  write_file(project() / "SKILL.md", root_skill("The root."));
  write_file(project() / "docs/examples/skills/rs/SKILL.md", "---\nname: rs\ndescription: An example\n---\nExample.\n");

  RunResult synced = kivo({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_NE(synced.err.find("  " + k_passed_over + "\n"), std::string::npos) << synced.err;
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/skills/rs/SKILL.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/skills/selfskill"));

  RunResult validated = kivo({"--json", "validate"});
  nlohmann::json report = nlohmann::json::parse(validated.out);
  ASSERT_EQ(report["diagnostics"].size(), 1U) << validated.out;
  EXPECT_EQ(report["diagnostics"][0]["code"], "root-skill-passed-over");
  EXPECT_EQ("warning: " + report["diagnostics"][0]["message"].get<std::string>(), k_passed_over);

  // Without the example the root is the skill, and nothing is said.
  stdfs::remove_all(project() / "docs");
  RunResult alone = kivo({"sync"});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.err.find("root-skill"), std::string::npos) << alone.err;
  EXPECT_EQ(alone.err.find("project root is not installed"), std::string::npos) << alone.err;
  EXPECT_EQ(read_file(project() / ".kivo/skills/selfskill/SKILL.md"), root_skill("The root."));
}

// A dependency that is itself a skill, with an examples folder below it,
// says the same of its root skill.
TEST_F(ProjectSkillCli, ADependencysRootSkillPassedOverIsNamed) {
  const std::map<std::string, std::string> files = {
      {"SKILL.md", root_skill("The root.")},
      {"docs/examples/skills/rs/SKILL.md", "---\nname: rs\ndescription: An example\n---\nExample.\n"},
  };
  write_manifest(publish("pkg", files), {".claude"}, "");
  RunResult synced = kivo({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_EQ(count_of(synced.err,
                     "warning: `SKILL.md` at the root of dependency `pkg` is not installed as a skill: the items found "
                     "in `docs/examples/skills` take its place"),
            1U)
      << synced.err;
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/skills/rs/SKILL.md"));

  // A package whose root is its only skill is installed without a word.
  GitRemote& pkg = remote("pkg");
  pkg.git({"rm", "-q", "docs/examples/skills/rs/SKILL.md"});
  pkg.commit({}, "drop the example");
  pkg.tag("v1.1.0");
  RunResult alone = kivo({"upgrade"});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.err.find("is not installed as a skill"), std::string::npos) << alone.err;
  EXPECT_TRUE(stdfs::is_regular_file(project() / ".kivo/skills/pkg/SKILL.md")) << alone.out;
}

// Wherever the installed copies are reachable from inside the project, an
// edit of the root skill is what the next sync installs.
TEST_F(ProjectSkillCli, KivosOwnOutputsAreNeverTheProjectsItems) {
  struct Case {
    std::string name;
    std::string targets;
    std::string link;         // a visible link in the project, empty for none
    std::string link_target;  // what it points to
    std::string installed;    // a target copy of the root skill
  };
  const std::vector<Case> cases = {
      {"harness folder linked to a visible one", "\".claude\"", ".claude", "claude", "claude/skills/selfskill"},
      {"target named by a visible path", "\"out/claude\"", "", "", "out/claude/skills/selfskill"},
      {"visible link to the store", "\".claude\"", "store", ".kivo", ".claude/skills/selfskill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : {".kivo", ".claude", "claude", "out", "store"}) {
      stdfs::remove_all(project() / dir);
    }
    stdfs::remove(project() / "kivo.lock");
    manifest(c.targets);
    write_file(project() / "SKILL.md", root_skill("First."));
    if (!c.link.empty()) {
      stdfs::create_directories(project() / c.link_target);
      stdfs::create_directory_symlink(c.link_target, project() / c.link);
    }
    RunResult first = kivo({"sync"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(read_file(project() / c.installed / "SKILL.md"), root_skill("First."));

    write_file(project() / "SKILL.md", root_skill("Edited."));
    RunResult second = kivo({"sync"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.out.find("~ skills/selfskill (skill)"), std::string::npos) << second.out;
    EXPECT_EQ(second.err.find("project root is not installed"), std::string::npos) << second.err;
    EXPECT_EQ(read_file(project() / ".kivo/skills/selfskill/SKILL.md"), root_skill("Edited."));
    EXPECT_EQ(read_file(project() / c.installed / "SKILL.md"), root_skill("Edited."));
  }
}

}  // namespace
}  // namespace kivo::test
