/*
 * Runs `kivo check` on small source packages and compares its text and JSON reports and its exit
 * codes. The codes separate three outcomes: 0 for a package without errors, even with warnings, 1
 * for a package with errors, and 2 for a path that is no directory. Each test writes a package
 * below the fixture's temporary folder and runs the command through the fixture, which fixes the
 * environment. The last test checks a larger package against stored reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// The part of the text report that follows the line of counts and is the same for each package
// here. Tests put the counts in front and the findings behind it to compare the full output.
constexpr const char* k_counts_and_fixed =
    "  source package validates for .kivo/ canonical store and native harness targets\n\n";

class CheckCli : public ::testing::Test {
 protected:
  // NO_COLOR keeps escape codes out of the compared text, and the cache and temporary folders are
  // moved below `tmp`, so a test can look at what the command left there.
  RunResult kivo(std::vector<std::string> args, const stdfs::path& cwd) const {
    RunOptions options;
    options.cwd = cwd;
    options.env = {{"NO_COLOR", "1"},
                   {"KIVO_OFFLINE", "1"},
                   {"KIVO_CACHE_DIR", (tmp / "cache").string()},
                   {"TMPDIR", system_temp().string()}};
    return run_kivo(args, options);
  }

  // Creates the folder on each call, which does no harm if it exists. It has to be there before
  // the command starts and before a test asks whether it is empty.
  stdfs::path system_temp() const {
    stdfs::create_directories(tmp / "systmp");
    return tmp / "systmp";
  }

  // Makes a report independent of where the test ran: `/tmp/x/pkg/a.md` with the directory
  // `/tmp/x/pkg` becomes `{dir}/a.md`. Each search starts at the front again, which ends because
  // the replacement does not contain the path. `dir` must not be empty, since an empty needle is
  // found every time.
  static std::string with_dir(std::string text, const stdfs::path& dir) {
    const std::string needle = dir.string();
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle)) {
      text.replace(at, needle.size(), "{dir}");
    }
    return text;
  }

  TempDir tmp;
};

// Finding nothing to install counts as an error of the package, so the report goes to standard
// output with exit code 1 and standard error stays empty.
TEST_F(CheckCli, AnEmptyDirectoryIsNoSourcePackage) {
  stdfs::create_directories(tmp / "empty");
  RunResult text = kivo({"check"}, tmp / "empty");
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_EQ(text.out, std::string("  0 agents, 0 skills\n") + k_counts_and_fixed +
                          "  \u2717 no agents or skills found — is this a kivo source package?\n\n"
                          "  1 error(s) found\n");
  EXPECT_EQ(text.err, "");
  RunResult json = kivo({"check", "--json"}, tmp / "empty");
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.out,
            "{\"agents\":0,\"skills\":0,\"errors\":[\"no agents or skills found — is this a kivo source package?\"],"
            "\"warnings\":[]}\n");
}

TEST_F(CheckCli, PathIsResolvedAgainstTheWorkingDirectory) {
  write_file(tmp / "work/pkg/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\nLint.\n");
  RunResult clean = kivo({"check", "pkg"}, tmp / "work");
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(clean.out, std::string("  0 agents, 1 skills\n") + k_counts_and_fixed + "  \u2713 all checks passed\n");

  // A path that cannot be checked at all gives exit code 2, and the message shows it joined to the
  // working directory.
  RunResult missing = kivo({"check", "nowhere"}, tmp / "work");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "error: config error: invalid config: " + (tmp / "work/nowhere").string() +
                             " is not a directory\n");
  // With `--json` the error itself is also printed on standard output, so that is where the code
  // is looked for.
  RunResult file = kivo({"check", (tmp / "work/pkg/skills/lint/SKILL.md").string(), "--json"}, tmp / "work");
  EXPECT_EQ(file.exit_code, 2);
  EXPECT_NE(file.out.find("\"invalid_config\""), std::string::npos) << file.out;

  // Messages name the resolved directory.
  write_file(tmp / "work/pkg/agents/a.md", "---\nname: a\ndescription: A\n---\n");
  // Declares the name `a` a second time under another filename. Agents are told apart by the name
  // in the front matter, so this is an error and not just a filename warning.
  write_file(tmp / "work/pkg/agents/b.md", "---\nname: a\ndescription: B\n---\n");
  RunResult dup = kivo({"check", "pkg"}, tmp / "work");
  EXPECT_EQ(dup.exit_code, 1);
  EXPECT_NE(dup.out.find("  \u2717 duplicate agent name `a` in " + (tmp / "work/pkg/agents/a.md").string() + " and " +
                         (tmp / "work/pkg/agents/b.md").string() + "\n"),
            std::string::npos)
      << dup.out;
}

TEST_F(CheckCli, WarningsAloneAndCompileDiagnosticsKeepExitZero) {
  write_file(tmp / "pkg/agents/coder.md", "---\nname: reviewer\ndescription: Reviews\n---\n");
  RunResult warned = kivo({"check"}, tmp / "pkg");
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  // Compares the whole output, which also shows that the line about all checks having passed is
  // left out when there is a warning.
  EXPECT_EQ(warned.out, std::string("  1 agents, 0 skills\n") + k_counts_and_fixed +
                            "  \u26a0 agent filename `coder.md` doesn't match name `reviewer` in frontmatter\n");

  // A package that compiles for Claude with a field Claude drops.
  stdfs::remove_all(tmp / "pkg");
  write_file(tmp / "pkg/kivo.toml",
             "[package]\nname = \"pkg\"\nversion = \"0.1.0\"\n\n[settings]\ntargets = [\".claude\"]\n");
  write_file(tmp / "pkg/agents/coder.md",
             "---\nname: coder\ndescription: Codes\neffort: high\nsandbox: read-only\nautocompact: 1000\n---\nBody.\n");
  RunResult compiled = kivo({"check", "--json"}, tmp / "pkg");
  EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
  // The prefix ends inside the first warning string, so it proves that there is at least one
  // warning without fixing its wording.
  EXPECT_TRUE(compiled.out.starts_with("{\"agents\":1,\"skills\":0,\"errors\":[],\"warnings\":[\"")) << compiled.out;
  RunResult text = kivo({"check"}, tmp / "pkg");
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out.find("all checks passed"), std::string::npos) << text.out;
  EXPECT_NE(text.err, "");
  // Nothing was written into the package, and no temporary folder is left.
  EXPECT_FALSE(stdfs::exists(tmp / "pkg/.kivo"));
  EXPECT_FALSE(stdfs::exists(tmp / "pkg/.claude"));
  // TMPDIR pointed the command at this folder, so anything it forgot to remove would show here.
  EXPECT_TRUE(stdfs::is_empty(system_temp()));
}

// A category folder of the real collection: a plugin whose agent list names
// one file with front matter that is no YAML.
// A package that is itself a skill loses its root skill to an examples
// folder below it: the check says so.
TEST_F(CheckCli, ARootSkillPassedOverIsNamed) {
  write_file(tmp / "pkg/SKILL.md", "---\nname: selfskill\ndescription: The package\n---\nBody.\n");
  write_file(tmp / "pkg/docs/skills/rs/SKILL.md", "---\nname: rs\ndescription: An example\n---\nExample.\n");
  RunResult r = kivo({"check"}, tmp / "pkg");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\u26a0 `SKILL.md` at the package root is not installed as a skill: the items found in "
                       "`docs/skills` take its place"),
            std::string::npos)
      << r.out;

  // With the nested skill gone the root skill is the only one left and is no longer passed over,
  // so the warning must disappear.
  stdfs::remove_all(tmp / "pkg/docs");
  RunResult alone = kivo({"check"}, tmp / "pkg");
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_EQ(alone.out.find("is not installed as a skill"), std::string::npos) << alone.out;
}

TEST_F(CheckCli, TheRealPackage) {
  // Works on a copy in the temporary folder, so the collection itself is not touched by the run.
  stdfs::path pkg = tmp / "quality-security";
  stdfs::copy(stdfs::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents/categories/04-quality-security", pkg,
              stdfs::copy_options::recursive);
  RunResult text = kivo({"check"}, pkg);
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_EQ(text.err, "");
  // The copy lies in a different place on each run, so its path is replaced before the comparison
  // with the stored report.
  expect_golden("check/quality-security.txt", with_dir(text.out, pkg));
  RunResult json = kivo({"check", "--json"}, pkg);
  EXPECT_EQ(json.exit_code, 1) << json.err;
  expect_golden("check/quality-security.json", with_dir(json.out, pkg));
}

}  // namespace
}  // namespace kivo::test
