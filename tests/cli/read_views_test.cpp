/*
 * Runs the commands that report on an installed project (`list`, `why`, `agents` and `doctor`) and
 * compares their text, JSON, warnings and exit codes with literal values. The fixture gives each
 * test a project with one agent and one skill. A test that adds items calls `write_lock` again to
 * record them; edits and deletions made after that call are what the commands then see as
 * differences from the lock. Many comparisons are exact, so a change of wording, column width or
 * order fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/installed_project.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// Both targets are named, which makes `.agents` an explicit target; doctor warns about that folder
// when it is not one.
constexpr const char* k_manifest =
    "[dependencies.pkg]\npath = \"../pkg\"\n\n[settings]\ntargets = [\".agents\", \".claude\"]\n";
// Loading `lint` ties the agent to the skill: `why` reports it as a dependent, and doctor reports
// it when the skill is gone.
constexpr const char* k_reviewer =
    "---\nname: reviewer\ndescription: Reviews code\nmode: subagent\nskills:\n  load: [lint]\n---\nReview.\n";
constexpr const char* k_lint = "---\nname: lint\ndescription: Lints code\n---\nLint.\n";

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// The project of a path package "pkg" with agent reviewer (loading skill
// lint) and skill lint, synced into `.agents` and `.claude`.
class ReadViews : public ::testing::Test {
 protected:
  // The lock is written last, once the items are in place. The `.kivo/` line in `.gitignore` keeps
  // doctor quiet about the store. The agent goes to `.agents` alone and the skill to both targets,
  // so a test can damage one copy of the skill and leave the other.
  void SetUp() override {
    project.manifest(k_manifest);
    write_file(tmp / "proj/.gitignore", "node_modules/\n.kivo/\n");
    project.dependency("pkg", "../pkg");
    project.agent("pkg", "reviewer", k_reviewer, "1.2.0", {".agents"});
    project.skill("pkg", "lint", {{"SKILL.md", k_lint}}, "1.2.0", {".agents", ".claude"});
    project.write_lock();
  }

  stdfs::path store() const { return tmp / "proj/.kivo"; }

  TempDir tmp;
  // Members are built in the order they are declared, so `tmp` has to stay above `project`, which
  // takes its path.
  InstalledProject project{tmp / "proj"};
};

// One suite per command, so that they can run side by side.
class ListView : public ReadViews {};
class WhyView : public ReadViews {};
class AgentsView : public ReadViews {};
class DoctorView : public ReadViews {};
class DoctorEdges : public ReadViews {};

// --- list ---

TEST_F(ListView, ListShowsTheInstalledSectionsInTextAndJson) {
  RunResult text = project.kivo({"list"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "AGENTS\n- reviewer: Reviews code\n\nSKILLS\n- lint: Lints code\n");

  RunResult json = project.kivo({"list", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The JSON keeps an empty `bootstrap` array, while the text leaves out a section with nothing in
  // it.
  EXPECT_EQ(json.out,
            "{\"agents\":[{\"description\":\"Reviews code\",\"kind\":\"agent\",\"name\":\"reviewer\"}],"
            "\"bootstrap\":[],\"skills\":[{\"description\":\"Lints code\",\"kind\":\"skill\",\"name\":\"lint\"}]}\n");

  // A kind without matches prints nothing at all, but a source without matches prints a message.
  // `--kind` takes singular and plural; `--source` is case-sensitive, so `PKG` does not find
  // `pkg`.
  EXPECT_EQ(project.kivo({"list", "--kind", "hooks"}).out, "");
  EXPECT_EQ(project.kivo({"list", "--kind", "agent"}).out, "AGENTS\n- reviewer: Reviews code\n");
  EXPECT_EQ(project.kivo({"list", "--kind", "agents"}).out, "AGENTS\n- reviewer: Reviews code\n");
  EXPECT_EQ(project.kivo({"list", "--source", "PKG"}).out, "  no managed items\n");
}

// The line of `text` that holds `part`, without its line break.
std::string line_holding(const std::string& text, const std::string& part) {
  // For the text `A\nB x\nC` and the part `x`, the match is at 4 and the break before it at 1, so
  // the line starts at 2 and the result is `B x`. Without a break before the match the line starts
  // at 0; without one after it, the length becomes huge and `substr` stops at the end of the text.
  // A part that does not occur gives an empty string.
  std::size_t at = text.find(part);
  if (at == std::string::npos) {
    return "";
  }
  std::size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, text.find('\n', at) - start);
}

// Descriptions written as blocks, as real skills have them: each table row
// stays one line, the line breaks shown as spaces; JSON keeps the text.
TEST_F(ListView, MultiLineDescriptionsStayOnTheirRow) {
  // The `|` block keeps its inner line breaks and one at the end, which JSON has to return
  // unchanged.
  project.agent("pkg", "planner",
                "---\nname: planner\ndescription: |\n  Plans work\n  step by step.\nmode: subagent\n---\nPlan.\n",
                "1.2.0", {".agents"});
  project.skill("pkg", "tidy",
                {{"SKILL.md", "---\nname: tidy\ndescription: |\n  Keeps code tidy\n\n  in short functions.\n---\nTidy.\n"}},
                "1.2.0", {".agents"});
  project.write_lock();
  struct Case {
    std::vector<std::string> args;
    std::string row_start;
    std::string flat;
    // Compared with the raw JSON, so it holds a backslash and an `n` where the description has a
    // line break.
    std::string json_text;
  };
  const Case cases[] = {
      {{"list"}, "- planner: ", "Plans work step by step.", "Plans work\\nstep by step.\\n"},
      {{"list"}, "- tidy: ", "Keeps code tidy in short functions.", "Keeps code tidy\\n\\nin short functions.\\n"},
      {{"agents"}, "planner ", "Plans work step by step.", "Plans work\\nstep by step.\\n"},
      {{"skills"}, "tidy ", "Keeps code tidy in short functions.", "Keeps code tidy\\n\\nin short functions.\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.flat);
    RunResult text = project.kivo(c.args);
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // If the description were still spread over several lines, the flat text would not be found,
    // and the empty row would fail both checks below.
    const std::string row = line_holding(text.out, c.flat);
    EXPECT_TRUE(row.starts_with(c.row_start)) << text.out;
    EXPECT_TRUE(row.ends_with(c.flat)) << text.out;
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    RunResult json = project.kivo(json_args);
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_NE(json.out.find("\"description\":\"" + c.json_text + "\""), std::string::npos) << json.out;
  }
}

TEST_F(ListView, ListNamesItemsByFrontMatterElseByPathAndShowsVariants) {
  // Without a `name`, the file gives `plain` and the folder gives `multi`. The guide is named
  // after its folder too, not after `BOOTSTRAP.md`. The variants are given with codex first and
  // listed in alphabetical order.
  project.agent("pkg", "plain", "No front matter here.\n");
  project.skill("pkg", "multi",
                {{"SKILL.md", "---\ndescription: Has variants\n---\n"},
                 {"variants/codex/SKILL.md", "---\ndescription: codex\n---\n"},
                 {"variants/claude/SKILL.md", "---\ndescription: claude\n---\n"}});
  project.item(types::ItemKind::BootstrapDoc, "pkg", "bootstrap/guide/BOOTSTRAP.md",
               {{"BOOTSTRAP.md", "---\ndescription: How to start\n---\n"}}, std::nullopt, {});
  project.write_lock();
  RunResult r = project.kivo({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "AGENTS\n- plain\n- reviewer: Reviews code\n\nSKILLS\n- lint: Lints code\n"
            "- multi [variants: claude, codex]: Has variants\n\nBOOTSTRAP\n- guide: How to start\n");
}

TEST_F(ListView, ListStatusReportsEachOnDiskStateSortedWithByteWidths) {
  // The literal is split before `c` and `d` because both are hexadecimal digits and would be read
  // as part of the escape in front of them.
  const std::string wide = "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9";  // 7 characters, 11 bytes
  project.agent(wide, "conf", "---\nname: conf\n---\nbody\n", std::nullopt);
  project.skill("pkg", "gone", {{"SKILL.md", "gone\n"}});
  project.item(types::ItemKind::BootstrapDoc, "pkg", "bootstrap/guide/BOOTSTRAP.md", {{"BOOTSTRAP.md", "start\n"}},
               "1.2.0", {});
  project.write_lock();
  // These changes come after the lock is written, so they count as differences from it. An extra
  // file beside `BOOTSTRAP.md` is enough to make the guide modified, and a conflict marker makes
  // the agent conflicted rather than modified, although its text also differs from what was
  // installed.
  write_file(store() / "skills/lint/SKILL.md", "edited\n");
  write_file(store() / "bootstrap/guide/extra.md", "added beside\n");
  write_file(store() / "agents/conf.md", "---\nname: conf\n---\nbody\n<<<<<<< HEAD\n");
  stdfs::remove_all(store() / "skills/gone");

  RunResult r = project.kivo({"list", "--status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Widths count bytes (11 for the source), the fill counts characters.
  const std::size_t item = 28;  // "bootstrap/guide/BOOTSTRAP.md"
  // Eleven is the byte length of the widest source and 7 that of `VERSION`. `SOURCE` gets 5 fill
  // spaces and the 7-character source gets 4, before the two-space gap. The subtractions are
  // unsigned, so no value may be wider than its column.
  auto row = [&](const std::string& source, std::size_t source_chars, const std::string& dest,
                 const std::string& version, const std::string& status) {
    return source + spaces(11 - source_chars) + "  " + dest + spaces(item - dest.size()) + "  " + version +
           spaces(7 - version.size()) + "  " + status + "\n";
  };
  // Rows go by source, then by item path. The source that starts with a non-ASCII byte comes after
  // `pkg`. An item without a version shows a dash.
  EXPECT_EQ(r.out, row("SOURCE", 6, "ITEM", "VERSION", "STATUS") + row("pkg", 3, "agents/reviewer.md", "1.2.0", "ok") +
                       row("pkg", 3, "bootstrap/guide/BOOTSTRAP.md", "1.2.0", "modified") +
                       row("pkg", 3, "skills/gone", "1.0.0", "missing") +
                       row("pkg", 3, "skills/lint", "1.2.0", "modified") +
                       row(wide, 7, "agents/conf.md", "-", "conflicted"));

  RunResult json = project.kivo({"list", "--status", "--json", "--kind", "agent"});
  EXPECT_EQ(json.out, "[{\"source\":\"pkg\",\"item\":\"agents/reviewer.md\",\"kind\":\"agent\",\"version\":\"1.2.0\","
                      "\"status\":\"ok\"},{\"source\":\"" + wide +
                          "\",\"item\":\"agents/conf.md\",\"kind\":\"agent\",\"version\":\"-\",\"status\":"
                          "\"conflicted\"}]\n");
}

TEST_F(ListView, ListOfAProjectWithoutLockShowsNothingAndACorruptLockFails) {
  // A missing lock means nothing is installed and is not an error; a lock that cannot be parsed is
  // one, with exit code 2.
  stdfs::remove(tmp / "proj/kivo.lock");
  EXPECT_EQ(project.kivo({"list"}).out, "  no managed items\n");
  EXPECT_EQ(project.kivo({"list", "--status", "--json"}).out, "[]\n");
  write_file(tmp / "proj/kivo.lock", "not = [toml");
  RunResult r = project.kivo({"list"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("lock"), std::string::npos) << r.err;
}

// --- why ---

TEST_F(WhyView, WhyExplainsASkillAnAgentAndRefusesAnUnknownName) {
  // A plain `skills` list counts the same as the `load` list of `reviewer`. `Lint` differs in
  // case, so `other` is not among the dependents.
  project.agent("pkg", "alpha", "---\nskills: [lint]\n---\n");
  project.agent("pkg", "other", "---\nskills: [Lint]\n---\n");
  project.write_lock();
  RunResult skill = project.kivo({"why", "lint"});
  EXPECT_EQ(skill.exit_code, 0) << skill.err;
  EXPECT_EQ(skill.out,
            "lint (skill)\n  provided by: pkg@1.2.0\n  installed at: skills/lint\n  required by:\n"
            "    agents/alpha.md\n    agents/reviewer.md\n");

  // An item can also be asked for by its path, and the heading then shows that path instead of the
  // name.
  RunResult agent = project.kivo({"why", "agents/reviewer.md"});
  EXPECT_EQ(agent.exit_code, 0) << agent.err;
  EXPECT_EQ(agent.out,
            "agents/reviewer.md (agent)\n  provided by: pkg@1.2.0\n  installed at: agents/reviewer.md\n"
            "  required by: (no dependents)\n");

  RunResult json = project.kivo({"why", "lint", "--json"});
  EXPECT_EQ(json.out, "{\"name\":\"lint\",\"kind\":\"skill\",\"source\":\"pkg\",\"version\":\"1.2.0\",\"dest_path\":"
                      "\"skills/lint\",\"required_by\":[\"agents/alpha.md\",\"agents/reviewer.md\"]}\n");

  RunResult missing = project.kivo({"why", "Lint"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.err.find("source error: why: item `Lint` not found in lock file"), std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.out, "");
}

TEST_F(WhyView, WhyShowsADashForAMissingVersion) {
  project.skill("pkg", "loose", {{"SKILL.md", "loose\n"}}, std::nullopt);
  project.write_lock();
  EXPECT_EQ(project.kivo({"why", "loose"}).out,
            "loose (skill)\n  provided by: pkg@-\n  installed at: skills/loose\n  required by: (no dependents)\n");
}

// --- agents ---

TEST_F(AgentsView, AgentsListsATableFiltersAndJson) {
  // This agent has no mode, so its cell stays blank rather than showing a dash.
  project.agent("other", "a", "---\ndescription: Short\n---\n");
  project.write_lock();
  RunResult r = project.kivo({"agents"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME      MODE      SCOPE  DESCRIPTION\n"
            "a                   root   Short\n"
            "reviewer  subagent  root   Reviews code\n");
  EXPECT_EQ(project.kivo({"agents", "list"}).out, r.out);

  EXPECT_EQ(project.kivo({"agents", "--mode", "subagent"}).out,
            "NAME      MODE      SCOPE  DESCRIPTION\nreviewer  subagent  root   Reviews code\n");
  EXPECT_EQ(project.kivo({"agents", "list", "--mode", "primary"}).out, "  no agents\n");
  // Widths come from the rows that are left after filtering: with only `a` to show, NAME and MODE
  // shrink to their headings.
  EXPECT_EQ(project.kivo({"agents", "--source", "other"}).out,
            "NAME  MODE  SCOPE  DESCRIPTION\na           root   Short\n");

  RunResult json = project.kivo({"agents", "--json", "--source", "pkg"});
  EXPECT_EQ(json.out, "{\"agents\":[{\"description\":\"Reviews code\",\"mode\":\"subagent\",\"name\":\"reviewer\","
                      "\"scope\":\"root\",\"source_path\":\"" +
                          (store() / "agents/reviewer.md").string() + "\"}]}\n");
  EXPECT_EQ(project.kivo({"agents", "--json", "--source", "none"}).out, "{\"agents\":[]}\n");
}

TEST_F(AgentsView, AgentsShowPrintsTheNormalisedProfile) {
  // Unlike `why`, this lookup ignores case.
  RunResult r = project.kivo({"agents", "show", "REVIEWER"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "name:        reviewer\ndescription: Reviews code\nmode:        subagent\nharness:     \n"
                   "model:       \napproval:    \nsandbox:     \neffort:      \nscope:       root\n"
                   "source_path: " +
                       (store() / "agents/reviewer.md").string() +
                       "\nskills.load:        lint\nskills.available:        (none)\nsubagents:        (none)\n"
                       "tools:        (none)\ndisallowed-tools:        (none)\ntools-denied:        (none)\n");

  RunResult json = project.kivo({"agents", "show", "reviewer", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  nlohmann::json object = nlohmann::json::parse(json.out);
  // The skills appear twice: as one flat list, and split into `available` and `load`.
  EXPECT_EQ(object["skills"], nlohmann::json::array({"lint"}));
  EXPECT_EQ(object["skills_structured"], nlohmann::json::parse(R"({"available":[],"load":["lint"]})"));
  EXPECT_EQ(object["harness"], "");
  EXPECT_EQ(object["tools-denied"], nlohmann::json::array());
  // This looks at the raw text because the parsed object sorts its keys itself and could not show
  // the order that was printed.
  EXPECT_EQ(json.out.substr(0, 16), "{\"approval\":\"\",\"");  // keys sorted

  for (bool as_json : {false, true}) {
    std::vector<std::string> args = {"agents", "show", "nobody"};
    if (as_json) {
      args.push_back("--json");
    }
    // `--json` changes nothing here: the error stays plain text on standard error.
    RunResult missing = project.kivo(args);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "error: agent `nobody` not found\n");
  }
}

TEST_F(AgentsView, AgentsShowFindsAnAgentByItsFrontMatterName) {
  // The file is `rev.md`, so a match on `BOSS` can only come from the front matter.
  project.agent("pkg", "rev", "---\nname: boss\ndescription: Named otherwise\n---\n");
  project.write_lock();
  RunResult r = project.kivo({"agents", "show", "BOSS"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 21), "name:        boss\ndes");
}

TEST_F(AgentsView, AgentsSkipAMalformedAgentWithAWarning) {
  // One unreadable agent costs one warning line; the rest of the table and exit code 0 stay.
  project.agent("pkg", "broken", "---\nname: [unclosed\n---\n");
  project.write_lock();
  RunResult r = project.kivo({"agents"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME      MODE      SCOPE  DESCRIPTION\nreviewer  subagent  root   Reviews code\n");
  const std::string prefix = "warning: skipping " + (store() / "agents/broken.md").string() + ": malformed YAML";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A second project whose agents can stand in for those of the first. `reviewer` exists in both, to
// show which one wins, and `helper` only in the second.
class FallbackAgents : public ReadViews {
 protected:
  void SetUp() override {
    ReadViews::SetUp();
    fallback.manifest("");
    fallback.agent("lib", "reviewer", "---\ndescription: Fallback reviewer\n---\n");
    fallback.agent("lib", "helper", "---\ndescription: Helps\n---\n");
    fallback.write_lock();
  }
  std::string fallback_root() const { return (tmp / "fb").string(); }

  InstalledProject fallback{tmp / "fb"};
};

TEST_F(FallbackAgents, OwnAgentsWinAndTheFallbackFillsIn) {
  RunResult r = project.kivo({"agents", "--fallback-root", fallback_root()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME      MODE      SCOPE     DESCRIPTION\n"
            "helper              fallback  Helps\n"
            "reviewer  subagent  root      Reviews code\n");

  // An own agent whose file is gone falls back to the other project's.
  stdfs::remove(store() / "agents/reviewer.md");
  // Only the store file was removed; the lock still lists the agent, so an entry without its file
  // does not hold the name. The replacement has no mode, which narrows the MODE column to its
  // heading.
  RunResult gone = project.kivo({"agents", "--fallback-root", fallback_root()});
  EXPECT_EQ(gone.out,
            "NAME      MODE  SCOPE     DESCRIPTION\n"
            "helper          fallback  Helps\n"
            "reviewer        fallback  Fallback reviewer\n");
  RunResult show = project.kivo({"agents", "show", "reviewer", "--fallback-root", fallback_root()});
  EXPECT_NE(show.out.find("scope:       fallback\n"), std::string::npos) << show.out;
}

TEST_F(FallbackAgents, ACorruptFallbackLockGivesOneWarning) {
  // The text is valid TOML, so it is the string given as version that keeps the lock from loading.
  // The project's own agents are listed all the same.
  write_file(tmp / "fb/kivo.lock", "version = \"x\"\n");
  RunResult r = project.kivo({"agents", "--fallback-root", fallback_root()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "NAME      MODE      SCOPE  DESCRIPTION\nreviewer  subagent  root   Reviews code\n");
  const std::string prefix = "warning: skipping fallback content from " + fallback_root() + ": ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(FallbackAgents, TheProjectItselfOrAFolderWithoutManifestIsIgnored) {
  // The folder keeps its lock, but without `kivo.toml` it is passed over, and no warning is given.
  // The other two roots name the project itself, once by its full path and once as `.`.
  stdfs::remove(tmp / "fb/kivo.toml");
  const std::string own = "NAME      MODE      SCOPE  DESCRIPTION\nreviewer  subagent  root   Reviews code\n";
  for (const std::string& root : {fallback_root(), (tmp / "proj").string(), std::string(".")}) {
    RunResult r = project.kivo({"agents", "--fallback-root", root});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, own) << root;
    EXPECT_EQ(r.err, "") << root;
  }
}

// --- doctor ---

nlohmann::json doctor_json(const InstalledProject& project,
                           std::map<std::string, std::optional<std::string>> env = {}) {
  RunResult r = project.kivo({"doctor", "--json"}, std::move(env));
  EXPECT_EQ(r.err, "");
  nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
  // Each report read through this helper is also checked for agreement: a true `ok` goes with exit
  // code 0, anything else with 2.
  EXPECT_EQ(r.exit_code, report.value("ok", false) ? 0 : 2);
  return report;
}

TEST_F(DoctorView, DoctorPassesAHealthyProject) {
  RunResult r = project.kivo({"doctor"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  all checks passed\n");
  RunResult json = project.kivo({"doctor", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, "{\"ok\":true,\"errors\":[],\"warnings\":[]}\n");
}

TEST_F(DoctorView, DoctorReportsEachCheckWarningsFirst) {
  // `extra` gets no lock entry. `torn` is recorded without a conflict here and receives its marker
  // after the lock is written.
  project.manifest(std::string(k_manifest) + "\n[dependencies.extra]\npath = \"../extra\"\n");
  project.agent("pkg", "needy", "---\nskills: [lints, zzz]\n---\n");
  project.agent("pkg", "torn", "---\nname: torn\n---\n");
  project.write_lock();
  write_file(store() / "agents/torn.md", "---\nname: torn\n---\n<<<<<<< HEAD\n");
  // Removing the skill causes two errors: the missing item itself and the reference from
  // `reviewer`. It also leaves no similar name to suggest for `lints`. The intact copy in
  // `.agents` brings no warning.
  stdfs::remove_all(store() / "skills/lint");
  write_file(tmp / "proj/.gitignore", "/.kivo/*\n");
  write_file(tmp / "proj/.claude/skills/lint/SKILL.md", "edited\n");
  stdfs::remove(tmp / "proj/.agents/agents/reviewer.md");

  nlohmann::json report = doctor_json(project);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["errors"],
            nlohmann::json::array({
                "agents/torn.md has unresolved conflict markers",
                "skills/lint missing from disk. Run `kivo sync` to reinstall or `kivo repair` to rebuild",
                "dependency `extra` is in config but not in lock — run `kivo sync`",
                "agent `needy` references missing skill `lints` — add a source that provides it, or create it "
                "locally in skills/lints/",
                "agent `needy` references missing skill `zzz` — add a source that provides it, or create it locally "
                "in skills/zzz/",
                "agent `reviewer` references missing skill `lint` — add a source that provides it, or create it "
                "locally in skills/lint/",
            }));
  // The last line appears once for both target findings.
  EXPECT_EQ(report["warnings"],
            nlohmann::json::array({
                ".kivo/ is not in .gitignore — add `.kivo/` to your .gitignore to avoid committing cached data",
                "missing in target: .agents/agents/reviewer.md",
                "divergent in target: .claude/skills/lint (local modifications)",
                "target divergence detected; run `kivo sync --force` to reset modified files or `kivo repair` to "
                "restore missing files",
            }));

  RunResult text = project.kivo({"doctor"});
  EXPECT_EQ(text.exit_code, 2);
  // The text prints warnings before errors, the reverse of the JSON.
  EXPECT_LT(text.out.find("  \xE2\x9A\xA0 .kivo/ is not"), text.out.find("  \xE2\x9C\x97 agents/torn.md"));
  EXPECT_NE(text.out.find("\n\n  4 warning(s)\n  6 error(s)\n"), std::string::npos) << text.out;
}

TEST_F(DoctorView, DoctorSuggestsASimilarSkillAndUsesTheLauncherHints) {
  project.agent("pkg", "needy", "---\nskills: [lin]\n---\n");
  project.write_lock();
  // With its file gone, `reviewer` is reported once, as missing. The skill `lint` is still in the
  // store, which is why `lin` gets a suggestion instead of the advice to add a source. The
  // launcher's variable puts the launcher's name before the suggested commands.
  stdfs::remove(store() / "agents/reviewer.md");
  nlohmann::json report = doctor_json(project, {{"HALVORAN_MANAGED", "1"}});
  EXPECT_EQ(report["errors"],
            nlohmann::json::array({
                "agents/reviewer.md missing from disk. Run `halvoran kivo sync` to reinstall or `halvoran kivo "
                "repair` to rebuild",
                "agent `needy` references missing skill `lin` (did you mean `lint`?)",
            }));
}

TEST_F(DoctorView, DoctorAcceptsOnlyGitignoreLinesNamingTheWholeStore) {
  // Spaces around the name, CRLF endings and a slash on either side are accepted. A pattern for
  // the contents or a path inside the store is not, since neither names the folder itself.
  const std::pair<const char*, bool> cases[] = {
      {" /.kivo \n", true},      {"/.kivo/\n", true},     {".kivo\n", true},  {"x\r\n.kivo/\r\n", true},
      {"/.kivo/*\n", false},     {".kivo/cache\n", false}, {"", false},
  };
  const std::string warning =
      ".kivo/ is not in .gitignore — add `.kivo/` to your .gitignore to avoid committing cached data";
  for (const auto& [text, accepted] : cases) {
    write_file(tmp / "proj/.gitignore", text);
    nlohmann::json report = doctor_json(project);
    EXPECT_EQ(report["warnings"], accepted ? nlohmann::json::array() : nlohmann::json::array({warning})) << text;
  }
  stdfs::remove(tmp / "proj/.gitignore");
  EXPECT_EQ(doctor_json(project)["warnings"], nlohmann::json::array({warning}));
  // With neither store nor lock, the warning is gone although `.gitignore` is still missing.
  stdfs::remove_all(store());
  stdfs::remove(tmp / "proj/kivo.lock");
  EXPECT_EQ(doctor_json(project)["warnings"], nlohmann::json::array());
}

TEST_F(DoctorView, DoctorWarnsAboutALegacyAgentsFolderNotTargeted) {
  const std::string warning =
      "legacy `.agents/` directory exists but is not an explicit target — `.kivo/` is the canonical store; remove "
      "`.agents/` after confirming no local-only content remains";
  // The target has to be written as `.agents`: `./.agents` leads to the same folder but does not
  // count.
  const std::pair<const char*, bool> cases[] = {
      {"[settings]\ntargets = [\".agents\", \".claude\"]\n", false},
      {"[settings]\ntargets = [\"./.agents\", \".claude\"]\n", true},
      {"[settings]\ntargets = [\".claude\"]\n", true},
  };
  for (const auto& [manifest, warned] : cases) {
    project.manifest(std::string("[dependencies.pkg]\npath = \"../pkg\"\n\n") + manifest);
    nlohmann::json warnings = doctor_json(project)["warnings"];
    // Counting this one text leaves room for other warnings about the changed targets.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), warning), warned ? 1 : 0) << manifest << warnings;
  }
}

TEST_F(DoctorEdges, DoctorReportsADanglingTargetLinkAsDivergent) {
  // The copy has to go first, since a link cannot be created over it. The link exists but leads
  // nowhere, so it counts as divergent rather than missing, and the reason for the failed hash is
  // added.
  stdfs::remove_all(tmp / "proj/.claude/skills/lint");
  stdfs::create_directory_symlink(tmp / "nowhere", tmp / "proj/.claude/skills/lint");
  nlohmann::json warnings = doctor_json(project)["warnings"];
  ASSERT_EQ(warnings.size(), 2U) << warnings;
  const std::string prefix = "divergent in target: .claude/skills/lint (local modifications; failed to hash: ";
  EXPECT_EQ(warnings[0].get<std::string>().substr(0, prefix.size()), prefix);
  EXPECT_EQ(warnings[1].get<std::string>().substr(0, 26), "target divergence detected");
}

// An unreadable `kivo.toml` stops every command before it starts, so the
// manifest failures doctor reports come from `kivo.local.toml`.
TEST_F(DoctorEdges, DoctorStopsAtACorruptLock) {
  write_file(tmp / "proj/kivo.lock", "this is [not toml");
  // Both files are broken. The manifest error does not keep doctor from reading the lock, so both
  // errors appear, in this order, but no warnings follow.
  write_file(tmp / "proj/kivo.local.toml", "[settings\n");
  RunResult r = project.kivo({"doctor", "--json"});
  EXPECT_EQ(r.exit_code, 2);
  nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["errors"].size(), 2U) << report;
  EXPECT_EQ(report["errors"][0].get<std::string>().substr(0, 14), "config error: ");
  EXPECT_EQ(report["errors"][1].get<std::string>().substr(0, 17), "lock file error: ");
  EXPECT_EQ(report["warnings"], nlohmann::json::array());
}

TEST_F(DoctorEdges, DoctorWithAnInvalidManifestSkipsTheChecksThatNeedIt) {
  write_file(tmp / "proj/kivo.local.toml", "[settings]\ntargets = 3\n");
  // With readable targets this edit would bring a divergence warning; here the targets are
  // unknown.
  write_file(tmp / "proj/.claude/skills/lint/SKILL.md", "edited\n");
  nlohmann::json report = doctor_json(project);
  ASSERT_EQ(report["errors"].size(), 1U) << report;
  const std::string error = report["errors"][0];
  EXPECT_EQ(error.substr(0, 14), "config error: ");
  EXPECT_EQ(error.find("config error: config error"), std::string::npos) << error;
  // No divergence check; the legacy `.agents` check counts no targets.
  ASSERT_EQ(report["warnings"].size(), 1U) << report;
  EXPECT_EQ(report["warnings"][0].get<std::string>().substr(0, 26), "legacy `.agents/` director");
}

TEST_F(DoctorEdges, DoctorPassesOverSwapLeftoversInTheStore) {
  // These names start with a dot. If doctor read them, the two agents would be reported for a
  // missing skill and the link as a linked skill.
  write_file(store() / "agents/.reviewer.md.old", "---\nskills: [missing]\n---\n");
  write_file(store() / "agents/.stale.md", "---\nskills: [missing]\n---\n");
  write_file(store() / "skills/.lint.tmp/SKILL.md", "half\n");
  stdfs::create_directory_symlink(store() / "skills/lint", store() / "skills/.lint.bak");
  RunResult r = project.kivo({"doctor"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "  all checks passed\n");
}

// Discovery passes over links that leave the store; one inside it is an item.
TEST_F(DoctorEdges, DoctorWarnsAboutALinkedStoreItem) {
  // The linked folder lies inside the store, so the skill is found through the link and gets
  // exactly one warning.
  write_file(store() / "vendor/ext/SKILL.md", "---\nname: ext\n---\n");
  stdfs::create_directory_symlink(store() / "vendor/ext", store() / "skills/ext");
  nlohmann::json warnings = doctor_json(project)["warnings"];
  EXPECT_EQ(warnings, nlohmann::json::array({"legacy symlinked skill `ext` detected in managed dir — run `kivo sync` "
                                             "to normalize to copied content"}));
}

}  // namespace
}  // namespace kivo::test
