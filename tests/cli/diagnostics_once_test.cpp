#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/git_project.hpp"

namespace kivo::test {
namespace {

const std::string k_skill_warning =
    "skill `s1`: skill field `when_to_use` has unsupported value `Number(3)`; expected: string";
const std::string k_mcp_warning = "failed to scan MCP items in `dep`: ";

// Every diagnostic of a JSON report is there once, and the two findings of
// the dependency are among them.
void expect_each_once(const nlohmann::json& diagnostics) {
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  std::size_t skill = 0;
  std::size_t mcp = 0;
  for (const nlohmann::json& d : diagnostics) {
    const std::string message = d["message"].get<std::string>();
    const std::string context = d.contains("context") ? d["context"].dump() : "";
    EXPECT_TRUE(seen.emplace(d["level"], d["code"], message, context).second) << "repeated: " << d.dump();
    skill += message == k_skill_warning ? 1 : 0;
    mcp += message.starts_with(k_mcp_warning) ? 1 : 0;
  }
  EXPECT_EQ(skill, 1U) << diagnostics.dump();
  EXPECT_EQ(mcp, 1U) << diagnostics.dump();
}

// A dependency whose skill has a field of the wrong type and whose MCP
// server definition does not parse, synced into the five harness folders:
// staging and every harness compile meet the skill's finding, the preflight
// and the config-entry stage the server's.
class DiagnosticsOnceCli : public GitProject {
 protected:
  void SetUp() override {
    GitProject::SetUp();
    write_file(tmp() / "dep/kivo.toml", "[package]\nname = \"dep\"\nversion = \"1.0.0\"\n");
    write_file(tmp() / "dep/skills/s1/SKILL.md", "---\nname: s1\ndescription: d\nwhen_to_use: 3\n---\nBody.\n");
    write_file(tmp() / "dep/mcp/srv/mcp.toml", "not = [toml\n");
    write_file(tmp() / "other/kivo.toml", "[package]\nname = \"other\"\nversion = \"1.0.0\"\n");
    write_file(tmp() / "other/agents/helper.md", "---\nname: helper\ndescription: Helps\n---\nHelp.\n");
    write_file(project() / "kivo.toml",
               "[dependencies.dep]\npath = \"../dep\"\n\n[settings]\n"
               "targets = [\".claude\", \".codex\", \".cursor\", \".opencode\", \".pi\"]\n");
  }
};

TEST_F(DiagnosticsOnceCli, EveryCommandReportsARepeatedFindingOnce) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    bool json;
    std::string out;  // a part of standard output, for the counts
  };
  const std::vector<Case> cases = {
      {"sync", {"sync"}, 0, false, "installed   1 new items"},
      {"sync json", {"--json", "sync"}, 0, true, ""},
      {"validate strict", {"validate", "--strict"}, 1, false, "validate: 2 error(s)\n"},
      {"validate json", {"--json", "validate"}, 0, true, "\"error_count\":0,\"warning_count\":2}"},
      {"export json", {"--json", "export"}, 0, true, ""},
      {"add", {"add", "../other"}, 0, false, "installed   1 new items"},
      {"remove json", {"--json", "remove", "other"}, 0, true, "\"removed\":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = kivo(c.args);
    EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (!c.json) {
      EXPECT_EQ(count_of(run.err, k_skill_warning), 1U) << run.err;
      EXPECT_EQ(count_of(run.err, k_mcp_warning), 1U) << run.err;
      continue;
    }
    nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    expect_each_once(report["diagnostics"]);
  }
}

}  // namespace
}  // namespace kivo::test
