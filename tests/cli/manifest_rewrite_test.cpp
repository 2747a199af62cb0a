/*
 * Checks that a command which rewrites `kivo.toml` or `kivo.local.toml` warns once about the
 * comments and unknown tables lost on the way. The fixture syncs one project, copies it aside and
 * restores that copy before each case, so every command meets the same two files. A table pairs
 * each command line with the warning it should give, and the loop looks for that warning in text
 * output, in JSON diagnostics or on stderr.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/git_project.hpp"

// What the canonical rewrite of a manifest drops is told once, by every
// command that edits one.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// Joins the arguments into one readable line for the trace of a failing case; it is not used to
// run anything.
std::string command_line(const std::vector<std::string>& args) {
  std::string text = "kivo";
  for (const std::string& arg : args) {
    text += " " + arg;
  }
  return text;
}

class ManifestRewriteCli : public GitProject {
 protected:
  // `pkg` at v1.0.0 and v2.0.0 (beyond the constraint), synced into
  // `.claude` from a manifest as a user writes one; kept aside, so that
  // each case starts from a copy.
  void set_up_project() {
    GitRemote& pkg = remote("pkg");
    pkg.commit(package_files(), "release v1.0.0");
    pkg.tag("v1.0.0");
    std::map<std::string, std::string> next = package_files();
    next["skills/review/SKILL.md"] = "---\nname: review\ndescription: How to review\n---\nLook twice.\n";
    pkg.commit(next, "release v2.0.0");
    pkg.tag("v2.0.0");
    // The `#` behind the version counts as well, so this file has 2 comment lines to lose, plus
    // `[tool.myorg]`, a table kivo does not know. The local file below has 1 comment.
    write_file(project() / "kivo.toml", "# Our agents.\n[dependencies.pkg]\nurl = \"" + pkg.url() +
                                            "\"\nversion = \"^1.0\"  # stay on 1.x\n\n[settings]\ntargets = "
                                            "[\".claude\"]\n\n[tool.myorg]\nowner = \"platform-team\"\n");
    write_file(project() / "kivo.local.toml", "# Only on this machine.\n[settings]\n");
    RunResult synced = kivo({"sync"});
    ASSERT_EQ(synced.exit_code, 0) << synced.err;
    // Symbolic links are copied as links; without that option the copy would follow them and hold
    // ordinary files and folders instead.
    stdfs::copy(project(), pristine(), stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }

  void restore_project() const {
    // Cleared first, because the copy does not overwrite existing files and would leave behind
    // whatever the previous case had added.
    stdfs::remove_all(project());
    stdfs::copy(pristine(), project(), stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }

  stdfs::path pristine() const { return tmp() / "pristine"; }
};

TEST_F(ManifestRewriteCli, EachCommandThatEditsAManifestNamesWhatItsRewriteDrops) {
  const std::string dropped =
      "kivo.toml is rewritten in canonical form, which drops 2 comment lines and unknown table `[tool.myorg]`";
  const std::string local_dropped = "kivo.local.toml is rewritten in canonical form, which drops 1 comment line";
  std::string other = publish("other", {{"kivo.toml", "[package]\nname = \"other\"\nversion = \"1.0.0\"\n"},
                                        {"agents/helper.md", "---\nname: helper\ndescription: Helps\n---\nHelp.\n"}});
  // The expected warning also tells which file the command edits: `dropped` stands for
  // `kivo.toml`, `local_dropped` for `kivo.local.toml`.
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {{"add", other}, dropped},
      {{"remove", "pkg"}, dropped},
      {{"rename", "agents/reviewer.md", "agents/critic.md"}, dropped},
      {{"--json", "rename", "agents/reviewer.md", "agents/critic.md"}, dropped},
      {{"upgrade", "--bump"}, dropped},
      {{"link", ".codex"}, dropped},
      {{"--json", "link", ".codex"}, dropped},
      {{"unlink", ".claude"}, dropped},
      {{"models", "alias", "fast", "claude-test-model-1"}, dropped},
      {{"--json", "models", "alias", "fast", "claude-test-model-1"}, dropped},
      {{"override", "pkg", "--path", (tmp() / "pkg-dev").string()}, local_dropped},
  };
  write_file(tmp() / "pkg-dev/agents/patched.md", "---\nname: patched\ndescription: Patched\n---\nBody.\n");
  set_up_project();
  for (const Case& c : cases) {
    SCOPED_TRACE(command_line(c.args));
    restore_project();
    RunResult r = kivo(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Both streams are counted together, so a warning printed on stdout and again on stderr would
    // give 2 and fail.
    EXPECT_EQ(count_of(r.out + r.err, c.warning), 1U) << r.out << r.err;
    // The comments of the file not edited stay.
    EXPECT_EQ(count_of(read_file(project() / "kivo.toml") + read_file(project() / "kivo.local.toml"), "#"),
              c.warning == dropped ? 1U : 2U);
    if (c.args[0] != "--json") {
      continue;
    }
    // One document; where the command reports diagnostics, the warning is one of them.
    nlohmann::json document = nlohmann::json::parse(r.out);
    // A document without a list of diagnostics has no place for the warning, so there it has to be
    // on stderr.
    if (document.contains("diagnostics")) {
      EXPECT_EQ(count_of(document["diagnostics"].dump(), "\"manifest-rewrite\""), 1U) << r.out;
    } else {
      EXPECT_EQ(count_of(r.err, c.warning), 1U) << r.err;
    }
  }
}

}  // namespace
}  // namespace kivo::test
