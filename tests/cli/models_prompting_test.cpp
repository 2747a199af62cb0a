/*
 * Checks `kivo models prompting`, which takes an agent or a model alias and prints the guidance
 * written for that alias, or explains how to add some. Each test writes a manifest, installs
 * agents where it needs them and compares the text or JSON answer. An agent leads to guidance
 * through the alias its `model` field names, so the manifest's aliases and the agents' front
 * matter have to be read together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/installed_project.hpp"
#include "support/models_sandbox.hpp"

namespace kivo::test::models_prompting_cli {
namespace {

// All three aliases can lead to the same model, but only `terse` has guidance. This shows whether
// the answer follows the alias or the model.
constexpr const char* k_manifest =
    "[models.terse]\nmodel = \"claude-test-model-1\"\nprompting = \"Be terse.\"\n\n"
    "[models.fast]\nmodel = \"claude-test-model-1\"\n\n"
    "[models.newest]\nmatch = [\"claude-*\"]\n";

constexpr const char* k_catalog = R"([{"id": "claude-test-model-1", "provider": "anthropic"}])";

constexpr const char* k_examples = "Examples:\n  kivo models prompting @explorer\n  kivo models prompting gpt55\n";

// The advice printed when an alias has no guidance. It is the same whether the alias was asked for
// directly or reached through an agent.
std::string add_block(const std::string& alias) {
  return "Add a `prompting` field to the alias in kivo.toml:\n\n  [models." + alias +
         "]\n  prompting = \"Prompting tips for this model.\"\n";
}

nlohmann::json parsed(const RunResult& run) {
  // The `false` turns exceptions off, so output that is not JSON is reported by the check below
  // together with its text.
  nlohmann::json out = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(out.is_discarded()) << run.out;
  return out;
}

// The project's agents, recorded in the lock as a sync leaves them.
void install_agents(const ModelsSandbox& sandbox, const std::vector<std::pair<std::string, std::string>>& agents) {
  InstalledProject project(sandbox.root());
  for (const auto& [stem, text] : agents) {
    project.agent("team/agents", stem, text);
  }
  // Written last, once all agents are in place, so that the lock covers them.
  project.write_lock();
}

TEST(ModelsPromptingCli, AliasGuidanceOrHowToAddIt) {
  ModelsSandbox sandbox(k_manifest);
  RunResult terse = sandbox.run({"models", "prompting", "terse", "--no-refresh-models"});
  EXPECT_EQ(terse.exit_code, 0) << terse.err;
  EXPECT_EQ(terse.out, "Be terse.\n");
  EXPECT_EQ(terse.err, "");
  EXPECT_EQ(parsed(sandbox.run({"--json", "models", "prompting", "terse", "--no-refresh-models"})),
            (nlohmann::json{{"agent_name", nullptr},
                            {"found", true},
                            {"model_alias", "terse"},
                            {"model_name", "claude-test-model-1"},
                            {"prompting", "Be terse."},
                            {"ref", "terse"},
                            {"ref_kind", "model"}}));

  RunResult fast = sandbox.run({"models", "prompting", "fast", "--no-refresh-models"});
  // Missing guidance is still an answer: the alias exists, so the command succeeds and prints to
  // standard output.
  EXPECT_EQ(fast.exit_code, 0);
  EXPECT_EQ(fast.out,
            "No prompting guidance defined for model alias `fast`.\n" + add_block("fast") + "\n" + k_examples);

  // No catalog can be had: an auto-resolving alias is shown by its name.
  nlohmann::json newest = parsed(sandbox.run({"--json", "models", "prompting", "newest", "--no-refresh-models"}));
  EXPECT_EQ(newest["model_name"], "newest");
  EXPECT_EQ(newest["found"], true);
  sandbox.write_cache(k_catalog);
  // The same command as before. Only the cache has changed, and with it the name becomes the id
  // that the pattern finds.
  newest = parsed(sandbox.run({"--json", "models", "prompting", "newest", "--no-refresh-models"}));
  EXPECT_EQ(newest["model_name"], "claude-test-model-1");
}

TEST(ModelsPromptingCli, UnknownReferencesNameNothing) {
  ModelsSandbox sandbox(k_manifest);
  // '@' names agents only, never the alias of that name.
  for (const std::string& ref : {std::string("@fast"), std::string("nothing")}) {
    // In text the refusal goes to standard error. In JSON it is a document with `found` false on
    // standard output, and both exit with 1.
    RunResult text = sandbox.run({"models", "prompting", ref});
    EXPECT_EQ(text.exit_code, 1) << ref;
    EXPECT_EQ(text.out, "") << ref;
    EXPECT_EQ(text.err, "Unknown agent or model ref `" + ref +
                            "`. Run `kivo agents` or `kivo models aliases` to see available refs.\n" + k_examples)
        << ref;
    RunResult json = sandbox.run({"--json", "models", "prompting", ref});
    EXPECT_EQ(json.exit_code, 1) << ref;
    EXPECT_EQ(json.err, "") << ref;
    EXPECT_EQ(json.out,
              "{\n  \"agent_name\": null,\n  \"found\": false,\n  \"model_alias\": null,\n"
              "  \"model_name\": null,\n  \"prompting\": null,\n  \"ref\": \"" +
                  ref + "\",\n  \"ref_kind\": null\n}\n")
        << ref;
  }
  RunResult both = sandbox.run({"models", "prompting", "fast", "--refresh-models", "--no-refresh-models"});
  EXPECT_EQ(both.exit_code, 2);
}

TEST(ModelsPromptingCli, BrokenAgentFilesAreSkippedWithAWarning) {
  ModelsSandbox sandbox(k_manifest);
  // The first agent has an unclosed YAML list and the second names a harness that is not accepted,
  // so the files fail for different reasons.
  install_agents(sandbox,
                 {{"broken", "---\nname: [unclosed\n---\nBody\n"}, {"removed", "---\nharness: vscode\n---\nBody\n"}});
  std::string kivo_dir = (sandbox.root() / ".kivo").string();
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"models", "prompting", "terse", "--no-refresh-models"};
    if (json) {
      args.insert(args.begin(), "--json");
    }
    RunResult run = sandbox.run(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Position 0: this warning has to open standard error, in JSON mode too. Only its start is
    // compared, which leaves the parser's own details open.
    EXPECT_EQ(run.err.find("warning: skipping " + kivo_dir + "/agents/broken.md: malformed YAML frontmatter: "), 0u)
        << run.err;
    EXPECT_NE(run.err.find("warning: skipping " + kivo_dir + "/agents/removed.md: "), std::string::npos) << run.err;
  }
  // A skipped agent is not found by its stem either.
  RunResult missing = sandbox.run({"models", "prompting", "@broken"});
  EXPECT_EQ(missing.exit_code, 1);
}

TEST(ModelsPromptingCli, AgentsShowTheGuidanceOfTheirModel) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);
  sandbox.programs().add("claude", "exit 0");
  // One agent uses an alias with guidance, one a literal model id, and one an alias without
  // guidance. The second has the stem `fast` to clash with the alias of that name.
  install_agents(sandbox, {{"reviewer", "---\nname: Code Reviewer\nmodel: terse\n---\nReview.\n"},
                           {"fast", "---\nmodel: claude-test-model-1\n---\nGo.\n"},
                           {"plain", "---\nmodel: fast\n---\nPlain.\n"}});
  // By stem or by name, in any case.
  for (const std::string& ref :
       {std::string("@REVIEWER"), std::string("code reviewer"), std::string("@Code Reviewer")}) {
    RunResult run = sandbox.run({"models", "prompting", ref});
    EXPECT_EQ(run.exit_code, 0) << ref << run.err;
    EXPECT_EQ(run.out, "Be terse.\n") << ref;
  }
  // `agent_name` is the name from the front matter, while `ref` repeats what was typed.
  EXPECT_EQ(parsed(sandbox.run({"--json", "models", "prompting", "@reviewer"})),
            (nlohmann::json{{"agent_name", "Code Reviewer"},
                            {"found", true},
                            {"model_alias", "terse"},
                            {"model_name", "claude-test-model-1"},
                            {"prompting", "Be terse."},
                            {"ref", "@reviewer"},
                            {"ref_kind", "agent"}}));

  // The agent's stem wins over the alias of the same name; its literal
  // model is no alias.
  RunResult literal = sandbox.run({"models", "prompting", "fast"});
  EXPECT_EQ(literal.exit_code, 0) << literal.err;
  // `terse` pins this very model, yet its guidance is not borrowed: the lookup goes by alias and
  // not by model id. With no alias to extend, the block on adding a field is left out as well.
  EXPECT_EQ(literal.out,
            "No prompting guidance defined for agent `fast` (model `claude-test-model-1`).\n"
            "Prompting guidance is read from a known model alias.\n\n" +
                std::string(k_examples));
  nlohmann::json literal_json = parsed(sandbox.run({"--json", "models", "prompting", "fast"}));
  EXPECT_EQ(literal_json["ref_kind"], "agent");
  EXPECT_EQ(literal_json["model_alias"], nullptr);

  RunResult plain = sandbox.run({"models", "prompting", "@plain"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  // The agent has no name of its own, so it is shown by its stem. The advice names the alias
  // `fast`, since that is where the field would have to go.
  EXPECT_EQ(plain.out, "No prompting guidance defined for agent `plain` (model alias `fast`).\n" + add_block("fast") +
                           "\n" + k_examples);
}

}  // namespace
}  // namespace kivo::test::models_prompting_cli
