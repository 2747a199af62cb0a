/*
 * Runs the `kivo add` command on temporary projects and checks what a user would see: exit code,
 * printed text or JSON, the manifest, and the installed files. Most tests write a `kivo.toml`
 * first, because without one the command creates the project and says so ahead of its other
 * output. Packages come from published git repositories or from local folders. Refused commands
 * are checked by comparing the manifest with a copy of its text taken beforehand. Within a test
 * the steps share one project, so later ones depend on what earlier ones added.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// Adds two helpers to the git project fixture. The manifest is read from disk at each call, so a
// text kept in a variable stays a true picture of the state before a command.
class AddCli : public GitProject {
 protected:
  std::string manifest_text() const { return read_file(project() / "kivo.toml"); }

  // A remote holding one agent named after it.
  std::string agent_package(const std::string& name) {
    // The agent gets the suffix `-agent` while the package keeps the bare name, so a check on a
    // dependency name cannot match an item name by mistake. The returned URL is what the tests
    // pass to `add` and expect in the manifest.
    return publish(name, {{"agents/" + name + "-agent.md",
                           "---\nname: " + name + "-agent\ndescription: Helps with " + name + "\n---\nHelp.\n"}});
  }
};

// `beta` is given before `alpha`, so output or a manifest sorted by name would fail here.
TEST_F(AddCli, SeveralSourcesAreOneChangeInOrder) {
  std::string beta = agent_package("beta");
  std::string alpha = agent_package("alpha");
  write_file(project() / "kivo.toml", "[dependencies]\n");
  RunResult both = kivo({"add", beta, alpha});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  // Just the start is compared, as the report of the sync follows these lines.
  EXPECT_TRUE(both.out.starts_with("  added dependency `beta`\n  added dependency `alpha`\n")) << both.out;
  // Comparing the whole file also shows that the bare `[dependencies]` header is gone once there
  // are named tables, and that a `[settings]` table with its default is written.
  EXPECT_EQ(manifest_text(), "[dependencies.beta]\nurl = \"" + beta + "\"\n\n[dependencies.alpha]\nurl = \"" + alpha +
                                 "\"\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/beta-agent.md"));
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/alpha-agent.md"));

  // A bad second source stops the command before anything is fetched or written.
  std::string gamma = agent_package("gamma");
  std::string before = manifest_text();
  // The good source comes first on purpose: had the sources been applied one by one, `gamma` would
  // be in the manifest by the time "::" was refused.
  RunResult bad = kivo({"add", gamma, "::"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(bad.err.starts_with("error: config error: invalid config: ")) << bad.err;
  EXPECT_EQ(manifest_text(), before);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/gamma-agent.md"));

  // The refusals of the command itself, with their JSON codes.
  RunResult filters = kivo({"--json", "add", gamma, beta, "--agents", "x"});
  EXPECT_EQ(filters.exit_code, 2);
  EXPECT_EQ(filters.out,
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"invalid request: filters may only be used when "
            "adding exactly one source\"}}\n");
  // With one source the filter count is fine, but an include list and an exclude list contradict
  // each other. The message names the source `cli`, not `gamma`, since it concerns the command
  // line.
  RunResult conflict = kivo({"--json", "add", gamma, "--skills", "x", "--exclude", "y"});
  EXPECT_EQ(conflict.exit_code, 2);
  EXPECT_EQ(conflict.out,
            "{\"error\":{\"code\":\"invalid_config\",\"message\":\"config error: source `cli` uses both "
            "agents/skills and exclude \u2014 pick one\"}}\n");
  // One comparison covers both refusals, because neither may have touched the file.
  EXPECT_EQ(manifest_text(), before);
}

TEST_F(AddCli, ReAddingReportsTheUpdateAndAChangedFilter) {
  std::string url = publish("pkg", package_files());
  write_file(project() / "kivo.toml", "[dependencies]\n");
  RunResult first = kivo({"add", url, "--exclude", "a"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("  added dependency `pkg`\n")) << first.out;

  // The new filter replaces the old one instead of joining it. Keeping both would give `exclude`
  // together with `agents`, the combination that `add` refuses.
  RunResult swapped = kivo({"add", url, "--agents", "b"});
  ASSERT_EQ(swapped.exit_code, 0) << swapped.err;
  EXPECT_TRUE(swapped.out.starts_with("  \u26a0 dependency `pkg` already exists \u2014 updated\n"
                                      "  filters changed: exclude=[a] \u2192 agents=[b]\n"))
      << swapped.out;

  // Without filter options the stored filter stays: no filters line.
  RunResult plain = kivo({"add", url + "#v1.0.0"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("  \u26a0 dependency `pkg` already exists \u2014 updated\n")) << plain.out;
  EXPECT_EQ(plain.out.find("filters changed"), std::string::npos) << plain.out;
  // `agents` is still there from the second run and `exclude` from the first has left no trace.
  EXPECT_EQ(manifest_text(), "[dependencies.pkg]\nurl = \"" + url +
                                 "\"\nversion = \"v1.0.0\"\nagents = [\"b\"]\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
}

TEST_F(AddCli, JsonPrintsTheReportAloneAfterCreatingTheProject) {
  std::string url = publish("pkg", package_files());
  // No manifest is written beforehand, so the command has to create the project. That notice must
  // not reach standard output, where it would break the JSON.
  RunResult r = kivo({"--json", "add", url});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The first newline is also the last character, so the output is a single line with nothing
  // before or after the report.
  ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["ok"], true);
  // The package holds one agent and one skill.
  EXPECT_EQ(report["installed"], 2);
  EXPECT_FALSE(report.contains("upserts"));
  EXPECT_TRUE(stdfs::exists(project() / "kivo.toml"));
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/skills/review/SKILL.md"));
}

TEST_F(AddCli, ALocalPathTypedInASubFolderIsStoredFromTheRoot) {
  write_file(project() / "kivo.toml", "[dependencies]\n");
  write_file(project() / "vendor/helpers/agents/helper.md", "---\nname: helper\ndescription: Helps\n---\nHelp.\n");
  write_file(project() / "vendor/tools/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\nLint.\n");
  // The folder has to exist, as it becomes the working directory of the next run.
  stdfs::create_directories(project() / "docs");
  // Works on its own copy of the options, so the later `kivo` call still runs from the project
  // root.
  RunOptions below = options();
  below.cwd = project() / "docs";
  // Typed in `docs`, `../vendor/helpers` is stored as `vendor/helpers`. Stored as typed, it would
  // point outside the project when read from the root.
  RunResult sub = run_kivo({"add", "../vendor/helpers"}, below);
  ASSERT_EQ(sub.exit_code, 0) << sub.err;
  EXPECT_TRUE(sub.out.starts_with("  added dependency `helpers`\n")) << sub.out;
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/helper.md"));

  // From the root the path is kept exactly as typed.
  RunResult root = kivo({"add", "./vendor//tools"});
  ASSERT_EQ(root.exit_code, 0) << root.err;
  EXPECT_EQ(manifest_text(),
            "[dependencies.helpers]\npath = \"vendor/helpers\"\n\n[dependencies.tools]\npath = \"./vendor//tools\"\n\n"
            "[settings]\nmodels_cache_ttl_hours = 24\n");
}

TEST_F(AddCli, ALocalRepositoryByAFileUrlIsToldTheFormThatWorks) {
  const stdfs::path work = tmp() / "work";
  write_file(work / "agents/helper.md", "---\nname: helper\ndescription: Helps\n---\nHelp.\n");
  // The folder becomes a real repository with one commit, so the refusals below are about the form
  // of the URL and not about missing content.
  run_git_in(tmp().path(), {"init", "-q", "-b", "main", work.string()});
  run_git_in(work, {"add", "-A"});
  run_git_in(work, {"commit", "-q", "-m", "one"});
  write_file(project() / "kivo.toml", "[dependencies]\n");
  const std::string before = manifest_text();
  // The hint shared by the first two cases. It names the exact command, which the end of the test
  // then runs.
  const std::string by_path = "; a local repository is added by its folder's path: `kivo add " + work.string() + "`";
  struct Case {
    std::string source;
    std::string message;
  };
  // The first two sources lead to the local repository and expect the hint. The second ends in
  // `/.git`, which leaves no name to derive, and its message shows the path without the leading
  // slash, hence `substr(1)`. The last two expect the bare message.
  const Case cases[] = {
      {"file://" + work.string(),
       "unsupported source form for v1: file://" + work.string() +
           " (well-known endpoint URLs are not supported in v1)" + by_path +
           ", or, when it is bare, by a file:// URL ending in `.git`"},
      {"file://" + work.string() + "/.git#main",
       "cannot derive a name from " + work.string().substr(1) + "/.git" + by_path},
      // Only a local repository is told.
      {"https://example.com/tools",
       "unsupported source form for v1: https://example.com/tools (well-known endpoint URLs are not supported in v1)"},
      {"file:///", "URL file:/// has no repository path component"},
  };
  for (const Case& c : cases) {
    // Names the source in a failure, since the cases share the same assertions.
    SCOPED_TRACE(c.source);
    RunResult r = kivo({"add", c.source});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: config error: invalid config: " + c.message + "\n");
    EXPECT_EQ(manifest_text(), before);
  }
  // Follows the advice from the hint, so the message cannot recommend a form that fails.
  RunResult added = kivo({"add", work.string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/helper.md"));
}

TEST_F(AddCli, AGitPackageEndToEnd) {
  std::string url = publish("pkg", package_files());
  // The command prints the resolved root, so symbolic links in the temporary path must be resolved
  // here too for the texts to match.
  stdfs::path root = stdfs::canonical(project());
  // Starts without a manifest. The text after '@' is a version constraint: `^1.0` is kept as typed
  // in the manifest, while the lock file records the tag it resolved to, `v1.0.0`.
  RunResult fresh = kivo({"add", url + "@^1.0"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_TRUE(fresh.out.starts_with("  auto-initialized " + root.string() +
                                    " with kivo.toml\n"
                                    "  added dependency `pkg`\n"
                                    "  + agents/reviewer.md (agent)\n"
                                    "  + skills/review (skill)\n"))
      << fresh.out;
  // Searched for separately, so that lines printed between the item list and the summary do not
  // matter.
  EXPECT_NE(fresh.out.find("  installed   2 new items\n"), std::string::npos) << fresh.out;
  EXPECT_EQ(manifest_text(), "[dependencies.pkg]\nurl = \"" + url +
                                 "\"\nversion = \"^1.0\"\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
  std::string lock = read_file(project() / "kivo.lock");
  EXPECT_NE(lock.find("[dependencies.pkg]\n"), std::string::npos) << lock;
  EXPECT_NE(lock.find("version = \"v1.0.0\"\n"), std::string::npos) << lock;
  EXPECT_NE(lock.find("[items.\"skill/review\"]"), std::string::npos) << lock;
  // This file must not be left behind after a successful run.
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/pending-canonical.json"));

  // A managed target recorded afterwards is filled by the next addition.
  ASSERT_EQ(kivo({"init", ".claude"}).exit_code, 0);
  RunResult linked = kivo({"--json", "add", url + "@^1.0"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  nlohmann::json report = nlohmann::json::parse(linked.out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["targets"][0]["name"], ".claude") << linked.out;
  EXPECT_EQ(read_file(project() / ".claude/skills/review/SKILL.md"),
            read_file(project() / ".kivo/skills/review/SKILL.md"));

  // A target that cannot be written: the sync goes through, the command fails.
  stdfs::remove_all(project() / ".claude");
  write_file(project() / ".claude", "not a folder\n");
  RunResult blocked = kivo({"--json", "add", url + "@^1.0"});
  // Exit code 1 marks a run that did its work but could not finish a target, as opposed to 2 for a
  // refused request. The JSON report is still printed, with `ok` false.
  EXPECT_EQ(blocked.exit_code, 1) << blocked.err;
  EXPECT_EQ(nlohmann::json::parse(blocked.out)["ok"], false) << blocked.out;
}

// Items installed where no harness reads them: the run says so once, with
// the command that adds a harness target.
TEST_F(AddCli, WithoutAHarnessTargetTheAddSaysHowToAddOne) {
  const std::string warning = "warning: no harness target is configured, so the items stay in `.kivo/` where no "
                              "harness reads them; run `kivo link .claude` (or another harness folder: .codex, "
                              ".cursor, .opencode, .pi) to add one\n";
  // Counts the full text instead of just finding it, because a warning printed twice would
  // otherwise pass.
  auto count = [&](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1)) {
      ++n;
    }
    return n;
  };
  RunResult fresh = kivo({"add", publish("pkg", package_files())});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("  installed   2 new items\n"), std::string::npos) << fresh.out;
  EXPECT_EQ(count(fresh.err), 1U) << fresh.err;
  // Nothing installed, nothing to say.
  RunResult again = kivo({"sync"});
  EXPECT_EQ(count(again.err), 0U) << again.err;

  // `.agents` is no harness's folder.
  write_file(project() / "kivo.toml", manifest_text() + "targets = [\".agents\"]\n");
  RunResult agents_only = kivo({"--json", "add", agent_package("beta")});
  ASSERT_EQ(agents_only.exit_code, 0) << agents_only.err;
  std::vector<std::string> codes;
  const nlohmann::json report = nlohmann::json::parse(agents_only.out);
  // With `--json` the warning is looked up by its code in the report instead of by its text on
  // standard error.
  for (const nlohmann::json& d : report["diagnostics"]) {
    codes.push_back(d["code"]);
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "no-harness-target"), 1) << agents_only.out;

  ASSERT_EQ(kivo({"link", ".claude"}).exit_code, 0);
  RunResult linked = kivo({"add", agent_package("gamma")});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // Searches for a short phrase, so the check still holds if the rest of the warning is reworded.
  EXPECT_EQ(linked.err.find("no harness target"), std::string::npos) << linked.err;
  EXPECT_TRUE(stdfs::exists(project() / ".claude/agents/gamma-agent.md"));
}

// A dependency that brings nothing is named, with where discovery looked
// and, for a collection of plugins, what to depend on instead.
TEST_F(AddCli, ADependencyThatProvidesNothingIsNamed) {
  write_file(project() / "kivo.toml", "[dependencies]\n");
  // Both documents lie outside the folders that discovery reads, so the front matter in `usage.md`
  // does not make it an item.
  write_file(tmp() / "docs/README.md", "# Notes\n");
  write_file(tmp() / "docs/guide/usage.md", "---\ntitle: Usage\n---\nUse it.\n");
  // Copied under the short name `collection`, which becomes the dependency name expected in the
  // message.
  stdfs::copy(stdfs::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents", tmp() / "collection",
              stdfs::copy_options::recursive);
  struct Case {
    std::string folder;
    std::vector<std::string> named;
  };
  // `named` lists texts expected beyond the common message. It is empty for `docs`, which has no
  // plugin list to explain.
  const std::vector<Case> cases = {
      {"docs", {}},
      {"collection",
       {"; its `.claude-plugin/marketplace.json` names 10 plugins only by `source` (such as "
        "`./categories/01-core-development`), which is not followed: depend on each plugin itself (a folder of this "
        "package with `subpath`)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const stdfs::path root = stdfs::canonical(tmp() / c.folder);
    RunResult added = kivo({"--json", "add", root.string()});
    // Providing nothing is a warning and not an error: the dependency is added, the exit code is 0
    // and `installed` is 0.
    ASSERT_EQ(added.exit_code, 0) << added.err;
    nlohmann::json report = nlohmann::json::parse(added.out);
    EXPECT_EQ(report["installed"], 0);
    std::vector<std::string> messages;
    for (const nlohmann::json& d : report["diagnostics"]) {
      // Filtered by name as well as code, because `docs` is still in the project when `collection`
      // is added and may be reported again.
      if (d["code"] == "dependency-provides-nothing" &&
          d["message"].get<std::string>().starts_with("dependency `" + c.folder + "`")) {
        EXPECT_EQ(d["level"], "warning");
        messages.push_back(d["message"]);
      }
    }
    // Stops here on a wrong count, as the checks below read `messages[0]`.
    ASSERT_EQ(messages.size(), 1U) << added.out;
    EXPECT_TRUE(messages[0].starts_with(
        "dependency `" + c.folder +
        "` provides nothing to install: no agent, skill, hook or bootstrap document in path:" + root.string() +
        " (its `agents`, `skills` and `bootstrap` folders down to five levels, its `hooks` folder, "
        "`.claude-plugin/plugin.json` and `.claude-plugin/marketplace.json`), and no MCP server in its `mcp` "
        "folder"))
        << messages[0];
    for (const std::string& text : c.named) {
      EXPECT_NE(messages[0].find(text), std::string::npos) << messages[0];
    }
  }
  // A package that only depends on others brings them: no warning.
  write_file(tmp() / "meta/kivo.toml", "[package]\nname = \"meta\"\nversion = \"1.0.0\"\n\n[dependencies.docs]\npath = "
                                       "\"../docs\"\n");
  RunResult meta = kivo({"add", (tmp() / "meta").string()});
  ASSERT_EQ(meta.exit_code, 0) << meta.err;
  // Looks for `meta` by name, since `docs` still provides nothing and a warning about it would be
  // correct.
  EXPECT_EQ(meta.err.find("dependency `meta` provides nothing"), std::string::npos) << meta.err;
}

}  // namespace
}  // namespace kivo::test
