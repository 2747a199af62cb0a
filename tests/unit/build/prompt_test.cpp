/*
 * Checks the two texts built for an agent's prompt: the inventory of agents it may launch and the
 * system prompt with its loaded and available skills. Each test writes agent and skill files into
 * a temporary project through PromptStore, then builds the text from the roots found there and
 * compares it whole. Files have to be written before inventory() or compose() is called. Inventory
 * warnings collect in the fixture across calls, while a composed prompt carries its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build/prompt/compose.hpp"
#include "build/prompt/inventory.hpp"
#include "content/installed.hpp"
#include "support/temp_dir.hpp"

namespace kivo::build::prompt {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using test::write_file;

// Ends without a line break, so each expected text adds its own before the next section.
constexpr std::string_view k_header =
    "# Halvoran Agents\n\nWrite prompts to `$(halvoran work path prompts/<name>.md)`.\n"
    "Use `--bg` + `halvoran spawn wait` for parallel work.\nUse `/handoff` when passing control back to the user.";

class PromptStore : public ::testing::Test {
 protected:
  std::vector<content::ContentRoot> roots() const { return content::content_roots(tmp / "p", std::nullopt); }
  // `front` must end with a line break, because the closing `---` is appended directly to it.
  void agent(const std::string& name, const std::string& front) const {
    write_file(tmp / "p/.kivo/agents" / (name + ".md"), "---\n" + front + "---\nBody.\n");
  }
  // Unlike agent(), this takes the whole file, including the `---` fences.
  void skill(const std::string& name, const std::string& text) const {
    write_file(tmp / "p/.kivo/skills" / name / "SKILL.md", text);
  }
  // Records a test failure if the inventory can't be built, so tests that expect an error call
  // agent_inventory_sections directly.
  std::string inventory(const std::vector<std::string>& subagents = {}, const std::string& harness = "claude",
                        const std::vector<std::string>& fanout = {}) {
    Result<std::string> text = agent_inventory_sections(roots(), subagents, harness, fanout, warnings);
    EXPECT_TRUE(text) << (text ? "" : text.error().message());
    return text ? *text : std::string();
  }
  ComposedPrompt compose(const frontmatter::SkillRefs& refs, const std::string& body = "",
                         const std::vector<std::string>& extra = {}) const {
    Result<ComposedPrompt> composed = compose_system_prompt(roots(), body, refs, extra, "claude", {}, {});
    EXPECT_TRUE(composed);
    return composed ? *composed : ComposedPrompt{};
  }

  TempDir tmp;
  std::vector<std::string> warnings;
};

TEST_F(PromptStore, InventoryListsLauncherEntriesBySectionAndNativeAgentsUnderTheirHeading) {
  // With no agents the result is completely empty; even the header is left out.
  EXPECT_EQ(inventory(), "");
  agent("b-sub", "name: b-sub\ndescription: '  Second  '\n");
  agent("a-sub", "name: a-sub\nmodel: ' m '\n");
  agent("lead", "name: lead\nmode: primary\ndescription: Leads\n");
  // `quiet` appears in neither expected text, since it is marked as not invocable by a model.
  agent("quiet", "name: quiet\nmodel-invocable: false\n");
  agent("native", "name: native\ndescription: Native one\n");
  agent("fan", "name: fan\n");
  write_file(tmp / "p/.kivo/agents/Notes.txt", "no agent");
  // Native agents are listed per harness: `lead` is native on codex only, so under claude it stays
  // a launcher entry.
  write_file(tmp / "p/.kivo/native-agents.json",
             R"({"version": 1, "agents": {"native": ["claude"], "fan": ["claude"], "lead": ["codex"]}})");

  // `native` leaves the launcher list because claude has it natively. `fan` is native too, but the
  // fanout name "FAN", matched without regard to case, keeps it in both lists. Agents without a
  // mode go under Subagent, and names are sorted within each section.
  EXPECT_EQ(inventory({}, "claude", {"FAN"}), std::string(k_header) +
                                                  "\n\n## Subagent\n- `halvoran spawn -a a-sub` | Model: m\n"
                                                  "- `halvoran spawn -a b-sub`: Second\n- `halvoran spawn -a fan`\n"
                                                  "\n## Primary\n- `halvoran spawn -a lead`: Leads\n"
                                                  "\n## Claude Agents (use `Agent({subagent_type: \"...\"})` tool)\n"
                                                  "- fan\n- native: Native one");
  // The subagent list limits the inventory to `lead`, again ignoring case. It is native on codex,
  // so no launcher section is left.
  EXPECT_EQ(inventory({"LEAD"}, "codex"),
            std::string(k_header) + "\n\n## Native Agents\nUse your native subagent tool for agents listed here.\n"
                                    "- lead: Leads");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(PromptStore, InventoryNotesDeclaredBackupsAndReportsWarningsAndErrors) {
  // The unknown approval value only causes a warning. Of the five policies, m1 is listed once
  // despite its duplicate, `fast` is listed as an alias, and the glob and the no-fallback m2 are
  // left out.
  agent("r", "name: r\napproval: yolo\nmodel-policies:\n  - match: {model: m1}\n  - match: {model: m1}\n"
             "  - match: {alias: fast}\n  - match: {model-glob: 'x*'}\n  - match: {model: m2}\n    no-fallback: true\n");
  EXPECT_EQ(inventory(), std::string(k_header) +
                             "\nDeclared backups are automatic fallback candidates, not native fanout. `(model ID)` "
                             "entries are literal; `--model` resolves aliases first.\n\n## Subagent\n"
                             "- `halvoran spawn -a r` | Declared backups: m1 (model ID), fast");
  ASSERT_EQ(warnings.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(warnings[0].rfind("agent inventory parse warning in ", 0), 0u) << warnings[0];

  // An unknown harness is an error, not a warning: one such agent makes the whole inventory fail.
  agent("bad", "name: bad\nharness: zed\n");
  std::vector<std::string> ignored;
  Result<std::string> failed = agent_inventory_sections(roots(), {}, "claude", {}, ignored);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("has invalid frontmatter: unknown harness `zed`"), std::string::npos)
      << failed.error().message();
}

TEST_F(PromptStore, LoadedSkillsAreOrderedByTypeAndAvailableSkillsGrouped) {
  skill("g", "---\nname: g\ntype: guardrail\n---\nG body.\n");
  skill("p1", "---\nname: p1\ntype: ' principle '\n---\nP1 body.\n");
  skill("r", "---\nname: r\n---\n");
  skill("p2", "---\nname: p2\ntype: principle\n---\nP2 body.\n");
  skill("ref", "---\nname: ref\ndescription: A ref\n---\nRef.\n");
  skill("pa", "---\nname: pa\ntype: principle\n---\nPa.\n");
  skill("cu", "---\nname: cu\ntype: custom\n---\nCu.\n");
  skill("bad", "---\nname: bad\nmcp-tools: [x]\n---\nBad.\n");

  // " p1 " is trimmed and loaded once although it is also an extra, and the empty name is dropped.
  // `g` is already loaded, so it isn't offered as available. `bad` has invalid frontmatter and
  // counts as missing, beside the unknown "ghost" and "none".
  ComposedPrompt composed = compose({{"g", " p1 ", "", "r", "p2"}, {"ref", "pa", "cu", "g", "bad", "none"}},
                                    "  Agent body.\n", {"p1", "ghost"});
  std::vector<std::string> order;
  for (const SupplementalDocument& document : composed.surface.supplemental_documents) {
    order.push_back(document.name);
  }
  // Principles come first, then the guardrail, then the untyped skill; p1 and p2 keep their
  // requested order.
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "g", "r"}));
  EXPECT_EQ(composed.surface.supplemental_documents[3].content, "# Skill: r");
  EXPECT_EQ(composed.skills.missing, (std::vector<std::string>{"ghost", "bad", "none"}));
  ASSERT_EQ(composed.warnings.size(), 1u);
  EXPECT_EQ(composed.warnings[0].rfind("skill `bad` has invalid frontmatter in ", 0), 0u) << composed.warnings[0];
  // The available list keeps the requested order, with `ref` first, while the prompt text puts the
  // principles group ahead of it.
  EXPECT_EQ(composed.skills.available[0].description, "A ref");
  EXPECT_EQ(composed.surface.system_instruction,
            "# Agent Profile\n\nAgent body.\n\n# Skill: p1\n\nP1 body.\n\n# Skill: p2\n\nP2 body.\n\n"
            "# Skill: g\n\nG body.\n\n# Skill: r\n\n"
            "# Available Skills\n\nNot yet loaded. Load proactively when the task fits.\n\n"
            "## Principles\nOverride other guidance when loaded.\n- pa\n\n## Reference\n- ref\n\n## Custom\n- cu\n\n" +
                std::string(k_report_contract));
}

TEST_F(PromptStore, AnEmptyPromptHoldsOnlyTheReportContract) {
  ComposedPrompt composed = compose({});
  EXPECT_EQ(composed.surface.system_instruction, k_report_contract);
  // Fixes the length in bytes, so an edit that changes the contract's length fails here and has to
  // be deliberate.
  EXPECT_EQ(k_report_contract.size(), 263u);
  EXPECT_EQ(composed.surface.inventory_prompt, "");
}

}  // namespace
}  // namespace kivo::build::prompt
