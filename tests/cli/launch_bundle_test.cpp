/*
 * Runs `kivo build launch-bundle` and checks the JSON bundle it prints, its error texts and its
 * exit codes. `LaunchBundle` gives a test an empty sandbox whose PATH leads only to fake harness
 * programs, and `LaunchBundleProject` adds an installed project and a second one to fall back on.
 * A test first adds fakes, item files and a lock, then calls `kivo` for the raw result or `bundle`
 * for the parsed JSON of a run that must succeed. Sandbox paths differ from run to run, so texts
 * that hold them pass through `with_placeholder` before they are compared.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/installed_project.hpp"
#include "support/fake_programs.hpp"
#include "support/golden.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Every path of the sandbox in the placeholder's place, in both spellings.
std::string with_placeholder(std::string text, const stdfs::path& tmp) {
  // The canonical spelling goes first because it can contain the other one. With `/private/tmp/x`
  // and `/tmp/x`, replacing the shorter first would leave `/private<TMP>` in the text.
  for (const std::string& root : {stdfs::weakly_canonical(tmp).string(), tmp.string()}) {
    // The search goes on from the place just replaced. This ends because `<TMP>` does not contain
    // the path being looked for.
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "<TMP>");
    }
  }
  return text;
}

// A project folder (with no `kivo.toml` until a test writes one), per-user
// cache and configuration folders of its own, and a PATH holding only the
// fake harness programs a test adds. The models catalog is never fetched.
class LaunchBundle : public ::testing::Test {
 protected:
  stdfs::path root() const { return tmp / "proj"; }
  stdfs::path store() const { return root() / ".kivo"; }

  // `claude auth status` (and every other call) exits with `code`.
  void fake_claude(int code = 0) { fakes.add("claude", "exit " + std::to_string(code)); }

  RunResult kivo(std::vector<std::string> args, const stdfs::path& cwd = {}) const {
    RunOptions options;
    // An empty `cwd` stands for the project folder. The folder is created here because a test
    // outside any project never makes one, and the program needs a place to start in.
    options.cwd = cwd.empty() ? root() : cwd;
    stdfs::create_directories(options.cwd);
    // With PATH limited to the fakes, a harness installed on the machine cannot change the
    // routing. The wide time limits keep a slow machine from turning a fake's answer into a
    // timeout.
    options.env = {
        {"PATH", fakes.dir().string()},
        {"KIVO_CACHE_DIR", (tmp / "cache").string()},
        {"KIVO_CONFIG_DIR", (tmp / "config").string()},
        {"KIVO_OFFLINE", "1"},
        {"NO_COLOR", "1"},
        {"HALVORAN_MANAGED", std::nullopt},
        {"KIVO_PROBE_TIMEOUT_SECS", std::to_string(k_ample_limit_secs)},
        {"KIVO_NATIVE_HARNESS_AUTH_TIMEOUT_SECS", std::to_string(k_ample_limit_secs)},
    };
    args.insert(args.begin(), {"build", "launch-bundle"});
    return run_kivo(args, options);
  }

  // The bundle of a run that must succeed.
  json bundle(const std::vector<std::string>& args) const {
    RunResult r = kivo(args);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
    // Warnings of a successful run belong in the JSON document, so standard error must stay empty.
    EXPECT_EQ(r.err, "");
    // Exceptions are switched off for this parse: bad output gives a discarded value, and the
    // check below then fails with the printed text instead of a parse error.
    json parsed = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << r.out;
    return parsed;
  }

  TempDir tmp;
  FakePrograms fakes;
};

// The cache starts empty for each test and `KIVO_OFFLINE` forbids filling it, so bundles carry
// this warning. Tests that compare the whole `warnings` array depend on its place among the
// others.
constexpr const char* k_no_cache_warning =
    "models cache unavailable: models cache is empty and cannot be refreshed: KIVO_OFFLINE is set and no cached "
    "catalog is available. Run `kivo models refresh` to populate it. KIVO_OFFLINE keeps that refresh offline too: "
    "unset it for the refresh (`env -u KIVO_OFFLINE kivo models refresh`).";

TEST_F(LaunchBundle, AdHocOutsideAnyProjectPrintsTheGoldenBundleAndWritesNoProjectFile) {
  fake_claude();
  RunResult r = kivo({"--harness", "claude", "--model", "claude-test-model-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_golden("launch-bundle/cli-ad-hoc.json", with_placeholder(r.out, tmp.path()));
  EXPECT_FALSE(stdfs::exists(root() / "kivo.toml"));
  EXPECT_FALSE(stdfs::exists(root() / "kivo.lock"));

  json parsed = json::parse(r.out);
  EXPECT_EQ(parsed["warnings"], json::array({k_no_cache_warning}));
  const std::string instruction = parsed["prompt_surface"]["system_instruction"];
  // Counts bytes, not characters. An intended change to this text has to update both this number
  // and the golden file.
  EXPECT_EQ(instruction.size(), 263u);
  // `--json` changes nothing.
  RunResult with_json = kivo({"--harness", "claude", "--model", "claude-test-model-1", "--json"});
  EXPECT_EQ(with_json.out, r.out);
}

TEST_F(LaunchBundle, RefreshFlagsTogetherAreRefusedBeforeAnythingRuns) {
  RunResult r = kivo({"--refresh-models", "--no-refresh-models"});
  EXPECT_EQ(r.exit_code, 2);
  // `rfind` with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this line. Whatever follows the line is left open.
  EXPECT_EQ(r.err.rfind("error: --refresh-models excludes --no-refresh-models\n", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(stdfs::exists(store()));
}

// --- an installed project ---

constexpr const char* k_coder =
    "---\n"
    "name: coder\n"
    "description: Writes code\n"
    "model: claude-test-model-1\n"
    "effort: high\n"
    "skills:\n"
    "  load: [review, ghost]\n"
    "  available: [style, review]\n"
    "tools: [Read, Bash, Frobnicate, Read]\n"
    "disallowed-tools: [WebFetch]\n"
    "---\n"
    "You write code.\n";
// No test launches this agent; it is there as another entry for the inventory to read, with a
// model alias and policies of its own.
constexpr const char* k_helper =
    "---\nname: helper\ndescription: Helps out\nmode: primary\nmodel: fast\n"
    "model-policies:\n  - match: {model: m1}\n  - match: {alias: fast}\n---\nHelp.\n";
// `native-agents.json` lists this agent for `claude`, so the inventory names it under the Claude
// Agents heading.
constexpr const char* k_scout = "---\nname: scout\ndescription: Scouts ahead\n---\nScout.\n";
// `model-invocable: false` keeps this agent out of the inventory. The test looks for the bare word
// `hidden`, so no other listed item may use that word in its name or description.
constexpr const char* k_hidden = "---\nname: hidden\nmodel-invocable: false\n---\nHidden.\n";
// Names no `type`, and the bundle is expected to report it as `reference`.
constexpr const char* k_review = "---\nname: review\ndescription: Reviews\n---\nBase review body.\n";
// Differs from the base file on purpose. Its `type: principle` must not reach the bundle, and the
// blank lines and two leading spaces must be trimmed to leave `Claude review body.`
constexpr const char* k_review_claude = "---\nname: review\ntype: principle\n---\n\n  Claude review body.\n\n";
constexpr const char* k_guard = "---\nname: guard\ndescription: Guards\ntype: guardrail\n---\nGuard body.\n";
// Installed only in the fallback project, so a bundle can offer it only when `--fallback-root` is
// passed.
constexpr const char* k_style = "---\nname: style\ndescription: Styles\ntype: principle\n---\nStyle body.\n";

class LaunchBundleProject : public LaunchBundle {
 protected:
  void SetUp() override {
    fake_claude();
    // `targets` limits routing to `claude`; the test that asks for `codex` gets its refusal from
    // this line.
    project.manifest("[dependencies.pkg]\npath = \"../pkg\"\n\n[settings]\ntargets = [\".claude\"]\n");
    project.dependency("pkg", "../pkg");
    // No targets are passed for these items, so their files exist only under `.kivo`, although the
    // manifest names `.claude`.
    project.agent("pkg", "coder", k_coder);
    project.agent("pkg", "helper", k_helper);
    project.agent("pkg", "scout", k_scout);
    project.agent("pkg", "hidden", k_hidden);
    project.skill("pkg", "review", {{"SKILL.md", k_review}, {"variants/claude/SKILL.md", k_review_claude}});
    project.skill("pkg", "guard", {{"SKILL.md", k_guard}});
    // Comes after the last item, because the lock is written as it stands at this call. The two
    // files added below lie in the store without being recorded in the lock.
    project.write_lock();
    // Has no front matter and does not end in `.md`. The inventory must pass over it without a
    // warning or an error.
    write_file(store() / "agents/Notes.txt", "not an agent");
    write_file(store() / "native-agents.json", R"({"version": 1, "agents": {"scout": ["claude"]}})");

    // The fallback project has the style skill the project lacks, and its
    // own coder, which the project's hides.
    fallback.manifest("");
    fallback.skill("base", "style", {{"SKILL.md", k_style}});
    fallback.agent("base", "coder", "---\nname: coder\ndescription: The fallback coder\n---\nFallback.\n");
    fallback.write_lock();
  }

  // Both paths build on `tmp`, a member of the base class and so constructed before these. The
  // first must stay equal to `root()`, where `kivo` starts the program; the second is used only by
  // a test that passes it as `--fallback-root`.
  InstalledProject project{tmp / "proj"};
  InstalledProject fallback{tmp / "base"};
};

TEST_F(LaunchBundleProject, AgentBundleComposesProfileSkillsInventoryAndTools) {
  RunResult r = kivo({"--agent", "coder", "--fallback-root", (tmp / "base").string(), "--skill", "guard"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_golden("launch-bundle/cli-agent.json", with_placeholder(r.out, tmp.path()));

  json parsed = json::parse(r.out);
  // `ghost` exists in neither project. A skill that cannot be found is reported here and does not
  // fail the run.
  EXPECT_EQ(parsed["skills"]["missing"], json::array({"ghost"}));
  EXPECT_EQ(parsed["provenance"]["effort_source"], "profile");
  EXPECT_EQ(parsed["execution_policy"]["effort"], "high");
  // The variant's body with the base file's type and path.
  const json& review = parsed["skills"]["loaded"][1];
  // Index 1, because `guard`, which the command line adds, stands before the skill that the
  // profile loads.
  EXPECT_EQ(review["name"], "review");
  EXPECT_EQ(review["skill_type"], "reference");
  EXPECT_EQ(review["body"], "Claude review body.");
  EXPECT_EQ(with_placeholder(review["source_path"], tmp.path()), "<TMP>/proj/.kivo/skills/review/SKILL.md");
  // The fallback root gave only what the project lacks.
  EXPECT_EQ(with_placeholder(parsed["agent_source_path"], tmp.path()), "<TMP>/proj/.kivo/agents/coder.md");
  EXPECT_EQ(with_placeholder(parsed["skills"]["available"][0]["source_path"], tmp.path()),
            "<TMP>/base/.kivo/skills/style/SKILL.md");
  const std::string inventory = parsed["prompt_surface"]["inventory_prompt"];
  EXPECT_EQ(inventory.find("fallback coder"), std::string::npos);
  EXPECT_EQ(inventory.find("hidden"), std::string::npos);
  EXPECT_NE(inventory.find("## Claude Agents (use `Agent({subagent_type: \"...\"})` tool)\n- scout: Scouts ahead"),
            std::string::npos)
      << inventory;
  // The profile lists `Read, Bash, Frobnicate, Read`. The second `Read` is dropped, the order of
  // first appearance stays, and the unknown tool is passed on as written with a warning that names
  // it in lower case.
  EXPECT_EQ(parsed["tools"]["allowed"], json::array({"Read", "Bash", "Frobnicate"}));
  EXPECT_EQ(parsed["tools"]["disallowed"], json::array({"WebFetch"}));
  EXPECT_EQ(parsed["warnings"],
            json::array({k_no_cache_warning,
                         "tool 'frobnicate' is not a known claude tool; projected via claude naming convention "
                         "(verify it exists)"}));
  EXPECT_FALSE(stdfs::exists(root() / "kivo.local.toml"));
}


TEST_F(LaunchBundleProject, NamesThatWouldLeaveTheStoreAreRefusedOrMissingAndNothingOutsideIsRead) {
  // Files a path walk from the store would reach.
  write_file(store() / "y/SKILL.md", "---\nname: y\n---\nOutside y.\n");
  // Seen from `.kivo/skills`, `../y` leads to `.kivo/y` and `../../z` to this folder. Both names
  // would therefore find a real file if they were simply joined to the path.
  write_file(root() / "z/SKILL.md", "---\nname: z\n---\nOutside z.\n");
  // The same for agents: from `.kivo/agents`, `../x` with `.md` added leads to this file.
  write_file(store() / "x.md", "---\nname: x\n---\nOutside x.\n");
  write_file(store() / "agents/walker.md", "---\nname: walker\nskills:\n  load: [\"../../z\", \"..\"]\n---\nWalk.\n");

  // Covers a parent path, a bare `..`, both kinds of separator and a blank name. The message
  // repeats each as it was typed, spaces included.
  for (const std::string& name : {std::string("../x"), std::string(".."), std::string("a/b"), std::string("a\\b"),
                                   std::string("  ")}) {
    RunResult r = kivo({"--agent", name});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.err, "error: config error: invalid config: invalid agent name `" + name +
                         "`: must be a file name in .kivo/agents\n");
    EXPECT_EQ(r.out, "");
  }
  // A bad skill name does not stop the run as a bad agent name does; it only counts as missing.
  // `--skill` is split at the comma, and `../../z`, which the profile also names, is listed once:
  // the profile's two names come first and just `../y` is added.
  json parsed = bundle({"--agent", "walker", "--skill", "../y,../../z"});
  EXPECT_EQ(parsed["skills"]["missing"], json::array({"../../z", "..", "../y"}));
  EXPECT_EQ(parsed["skills"]["loaded"], json::array());
  EXPECT_EQ(parsed["warnings"], json::array({k_no_cache_warning}));
  // The body of each planted file holds the word `Outside`, so a search of the whole document
  // catches its text in whatever field it might turn up.
  EXPECT_EQ(parsed.dump().find("Outside"), std::string::npos);
}

TEST_F(LaunchBundleProject, FailuresReportTheirErrorsAndExitCodes) {
  // The name is well formed, so this gets as far as reading the file. A failed read ends with exit
  // code 3, an invalid configuration with 2.
  RunResult missing = kivo({"--agent", "nope"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(with_placeholder(missing.err, tmp.path()),
            "error: read launch bundle agent failed for <TMP>/proj/.kivo/agents/nope.md: No such file or directory\n");

  write_file(store() / "agents/zed.md", "---\nname: zed\nharness: zed\n---\nZed.\n");
  RunResult zed = kivo({"--agent", "zed", "--json"});
  EXPECT_EQ(zed.exit_code, 2);
  json error = json::parse(zed.out);
  EXPECT_EQ(error["error"]["code"], "invalid_config");
  EXPECT_EQ(with_placeholder(error["error"]["message"], tmp.path()),
            "config error: invalid config: agent `zed` has invalid frontmatter in <TMP>/proj/.kivo/agents/zed.md: "
            "unknown harness `zed`; known: claude, codex, opencode, cursor, pi");
  // Removed before the next run because the inventory reads the other agents' files too, and one
  // with invalid front matter can fail a bundle for a different agent, as `broken.md` shows below.
  stdfs::remove(store() / "agents/zed.md");

  write_file(store() / "agents/yolo.md", "---\nname: yolo\napproval: yolo\n---\nGo.\n");
  json yolo = bundle({"--agent", "yolo"});
  // `yolo.md` is read twice, as the chosen agent and as an inventory entry, so its old value is
  // reported both here and at index 2.
  EXPECT_EQ(yolo["warnings"][0], "agent `yolo`: agent uses deprecated `approval: yolo`; use `approval: never` instead");
  EXPECT_EQ(yolo["execution_policy"]["approval"], "never");
  // Another agent's file with a front-matter warning only adds it.
  EXPECT_EQ(yolo["warnings"][2].get<std::string>().rfind("agent inventory parse warning in ", 0), 0u) << yolo;

  // An inventory file that cannot be used fails the bundle, as a routing
  // error carrying the trace.
  write_file(store() / "agents/broken.md", "---\nname: broken\nmcp-tools: [x]\n---\nBroken.\n");
  // `coder` is valid in itself. `yolo.md` still lies in the store, but its warning does not stop a
  // run; the removed field in `broken.md` does.
  RunResult broken = kivo({"--agent", "coder", "--json"});
  EXPECT_EQ(broken.exit_code, 2);
  json inventory_error = json::parse(broken.out);
  EXPECT_EQ(inventory_error["error"]["code"], "invalid_config");
  EXPECT_EQ(with_placeholder(inventory_error["error"]["message"], tmp.path()),
            "config error: invalid config: agent inventory file <TMP>/proj/.kivo/agents/broken.md has invalid "
            "frontmatter: agent field `mcp-tools` has been removed; use `mcp(server)` or `mcp(server/tool)` entries "
            "in `tools:` / `disallowed-tools:` instead");
  // The route is chosen before the inventory is read, so the trace says `selected` although the
  // command fails.
  EXPECT_EQ(inventory_error["route_trace"]["outcome"], "selected");
}

TEST_F(LaunchBundleProject, AnExplicitHarnessOutsideTheTargetsIsRefusedWithTheTrace) {
  // The fake `codex` can be found and exits with 0, so the refusal comes from the configured
  // targets and not from a missing program.
  fakes.add("codex", "exit 0");
  RunResult json_run = kivo({"--agent", "coder", "--harness", "codex", "--json"});
  EXPECT_EQ(json_run.exit_code, 2);
  json error = json::parse(json_run.out);
  EXPECT_EQ(error["error"]["code"], "explicit_harness_excluded");
  EXPECT_EQ(error["error"]["message"],
            "explicit_harness_excluded: harness `codex` is not permitted by configured targets and caller exclusions");
  EXPECT_EQ(error["route_trace"]["outcome"], "explicit_constraint_error");
  // The manifest's target `.claude` shows up here as the harness `claude`.
  EXPECT_EQ(error["route_trace"]["scope"]["enabled_harnesses"], json::array({"claude"}));

  // With `--json` the error and its trace went to standard output. Without it the same trace is
  // written out as lines on standard error, and standard output stays empty.
  RunResult text = kivo({"--agent", "coder", "--harness", "codex"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.err,
            "error: explicit_harness_excluded: harness `codex` is not permitted by configured targets and caller "
            "exclusions\nModel: claude-test-model-1 (claude-test-model-1)\nTried: codex\nSkip: codex "
            "(disabled_target)\ncli harness `codex` cannot run the requested model (disabled_target)\n");
  EXPECT_EQ(text.out, "");
}

TEST_F(LaunchBundle, ExcludingAHarnessTwiceIsOneExclusion) {
  fake_claude();
  json parsed = bundle({"--model", "claude-test-model-1", "--exclude-harness", "codex", "--exclude-harness", "codex"});
  // `codex` is not on the PATH in this test; the exclusion is recorded all the same.
  EXPECT_EQ(parsed["routing"]["route_trace"]["scope"]["excluded_harnesses"], json::array({"codex"}));
  EXPECT_EQ(parsed["routing"]["harness"], "claude");
}

TEST_F(LaunchBundle, AnEffortOnCursorWithoutAModelListingFails) {
  // The program is found but each call to it fails, which leaves the harness usable for routing
  // and its model list unavailable.
  fakes.add("cursor", "exit 1");
  RunResult r = kivo({"--harness", "cursor", "--model", "gpt-5", "--effort", "high", "--json"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  json error = json::parse(r.out);
  EXPECT_EQ(error["error"]["code"], "invalid_execution_policy");
  EXPECT_EQ(error["error"]["message"],
            "requested model selected effort high; Cursor model list was unavailable; rerun without "
            "--no-refresh-models or with --refresh-models.");
  // The trace is part of this error as well, since the effort is refused after the route has been
  // tried.
  EXPECT_EQ(error["route_trace"]["model_attempts"][0]["harness"], "cursor");
}

// A primary model only Cursor takes, without a model listing and so without
// a confirmed route, and a profile rule naming a Claude model.
TEST_F(LaunchBundle, AnUnconfirmedPrimaryFallsBackToAProfilePolicyModel) {
  fake_claude();
  fakes.add("cursor", "exit 1");
  // This test uses the plain fixture, so it installs its own project at `root()`. The empty
  // manifest names no targets, which leaves both fake harnesses open to routing.
  InstalledProject project{root()};
  project.manifest("");
  project.agent("pkg", "coder",
                "---\nname: coder\nmodel: mystery-model\nmodel-policies:\n  - match: {model: claude-test-model-1}\n"
                "---\nCode.\n");
  project.write_lock();

  json fell_back = bundle({"--agent", "coder"});
  EXPECT_EQ(fell_back["routing"]["harness"], "claude");
  EXPECT_EQ(fell_back["routing"]["model"], "claude-test-model-1");
  // Provenance values are strings, so this is the text `true` and not a JSON boolean.
  EXPECT_EQ(fell_back["provenance"]["model_fallback_applied"], "true");
  EXPECT_EQ(fell_back["provenance"]["model_fallback_from"], "mystery-model");
  EXPECT_EQ(fell_back["provenance"]["model_fallback_to"], "claude-test-model-1");
  EXPECT_EQ(fell_back["provenance"]["model_source"], "profile-model-policy");
  // The number is the zero-based position of the rule in the profile's `model-policies`, here its
  // first and only rule.
  EXPECT_EQ(fell_back["provenance"]["matched_policy_rule"], "profile:0");
  EXPECT_EQ(fell_back["warnings"],
            json::array({k_no_cache_warning,
                         "no eligible route for model `mystery-model`; fell back to `claude-test-model-1` on `claude`"}));
  const json& trace = fell_back["routing"]["route_trace"];
  ASSERT_EQ(trace["model_attempts"].size(), 2u);
  EXPECT_EQ(trace["model_attempts"][0]["harness"], "cursor");
  // Counted from zero: attempt 0 is `mystery-model` on `cursor`, attempt 1 is the fallback model
  // on `claude`.
  EXPECT_EQ(trace["selected"]["attempt_index"], 1);
  EXPECT_EQ(trace["outcome"], "selected");

  // `--model` has no fallbacks: the unconfirmed route is launched as it is.
  json as_is = bundle({"--agent", "coder", "--model", "mystery-model"});
  EXPECT_EQ(as_is["routing"]["harness"], "cursor");
  EXPECT_EQ(as_is["provenance"]["model_fallback_applied"], "false");
  EXPECT_EQ(as_is["provenance"]["model_source"], "cli");
  EXPECT_EQ(as_is["warnings"], json::array({k_no_cache_warning}));
}

// An agent of a published package, installed as a sync lays it out.
TEST_F(LaunchBundle, ARealPackageAgentBundlesWithItsToolsLoweredForClaude) {
  fake_claude();
  // The root folder is a macro that the build has to define.
  const stdfs::path source = stdfs::path(KIVO_REAL_PACKAGES_DIR) /
                             "voltagent-subagents/categories/08-business-product/technical-writer.md";
  // Checked before the file is read, so that an absent package ends the test with its path and not
  // with a puzzling failure further down.
  ASSERT_TRUE(stdfs::exists(source)) << source;
  InstalledProject project{root()};
  project.manifest("[dependencies.voltagent]\npath = \"../voltagent\"\n\n[settings]\ntargets = [\".claude\"]\n");
  project.dependency("voltagent", "../voltagent");
  // A target is passed here, so the agent is also copied into `.claude` and the lock records two
  // outputs for it.
  project.agent("voltagent", "technical-writer", read_file(source), "1.0.0", {".claude"});
  project.write_lock();

  json parsed = bundle({"--agent", "technical-writer"});
  EXPECT_EQ(parsed["agent"], "technical-writer");
  EXPECT_EQ(parsed["routing"]["harness"], "claude");
  // The token is the model as the profile gives it, kept apart from whatever model id it may
  // resolve to.
  EXPECT_EQ(parsed["routing"]["model_token"], "haiku");
  EXPECT_EQ(parsed["provenance"]["model_source"], "profile");
  EXPECT_EQ(parsed["tools"]["allowed"],
            json::array({"Read", "Write", "Edit", "Glob", "Grep", "WebFetch", "WebSearch"}));
  EXPECT_EQ(parsed["tools"]["disallowed"], json::array());
  const std::string instruction = parsed["prompt_surface"]["system_instruction"];
  // Compares only the beginning, because the rest of the instruction holds the long text of the
  // agent.
  EXPECT_EQ(instruction.rfind("# Agent Profile\n\nYou are a senior technical writer", 0), 0u) << instruction;
  // The agent lists itself among the agents it may start.
  EXPECT_NE(instruction.find("- `halvoran spawn -a technical-writer`: Use this agent when"), std::string::npos);
  // Its `model: haiku` names a built-in alias, which an empty catalog cannot resolve.
  EXPECT_EQ(parsed["warnings"],
            json::array({k_no_cache_warning,
                         "model alias `haiku` did not resolve from cached catalog; using token as model id"}));
}

TEST_F(LaunchBundle, WarningsKeepTheirOrderAndFanoutAgentsStayLauncherEntries) {
  fake_claude();
  InstalledProject project{root()};
  // Holds the deprecated `fanout_agents`, which is ignored with a warning, next to the table that
  // replaced it. `YOLO` differs from the agent's name in case only, and the inventory check at the
  // end expects it to match all the same.
  project.manifest("[settings.halvoran.agent_copy]\nharnesses = [\"claude\"]\nfanout_agents = [\"old\"]\n\n"
                   "[settings.halvoran.fanout]\nagents = [\"YOLO\"]\n");
  project.agent("pkg", "yolo",
                "---\nname: yolo\ndescription: Goes\nmodel: claude-test-model-1\napproval: yolo\n"
                "tools: [Frobnicate]\n---\nGo.\n");
  project.write_lock();
  write_file(store() / "native-agents.json", R"({"version": 1, "agents": {"yolo": ["claude"]}})");

  json parsed = bundle({"--agent", "yolo"});
  const std::string deprecated = "agent uses deprecated `approval: yolo`; use `approval: never` instead";
  // Both sides are compared as dumped text, so that the sandbox path inside a warning can be
  // replaced first. The order is part of the check: the chosen agent, the settings, the catalog,
  // the inventory and last the tools.
  EXPECT_EQ(with_placeholder(parsed["warnings"].dump(), tmp.path()),
            json::array({"agent `yolo`: " + deprecated,
                         "settings.halvoran.agent_copy.fanout_agents is deprecated; move agents to "
                         "[settings.halvoran.fanout].agents (old value ignored)",
                         k_no_cache_warning,
                         "agent inventory parse warning in <TMP>/proj/.kivo/agents/yolo.md: " + deprecated,
                         "tool 'frobnicate' is not a known claude tool; projected via claude naming convention "
                         "(verify it exists)"})
                .dump());
  const std::string inventory = parsed["prompt_surface"]["inventory_prompt"];
  // `yolo` has to appear twice: as a launcher entry because the fanout table names it, and under
  // Claude Agents because `native-agents.json` lists it.
  EXPECT_NE(inventory.find("## Subagent\n- `halvoran spawn -a yolo`: Goes | Model: claude-test-model-1\n\n"
                           "## Claude Agents (use `Agent({subagent_type: \"...\"})` tool)\n- yolo: Goes"),
            std::string::npos)
      << inventory;
}

}  // namespace
}  // namespace kivo::test
