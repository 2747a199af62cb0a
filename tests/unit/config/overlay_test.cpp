/*
 * Checks how agent and skill overlays are read from TOML values and written back. The first table
 * runs each input through both readers, so their differences stand side by side, and later cases
 * look at the kept values and at the array form. The write cases pass named overlays through a
 * serializer and the document writer, compare the exact text, then parse it and require the same
 * overlays. The last case checks the path reported when a rule inside an overlay cannot be
 * written.
 */
#include "config/overlay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

using Texts = std::vector<std::string>;

// The prefix `x = ` takes four columns, which count in the error positions that PositionalForm
// expects.
tomlio::Value overlay_value(const std::string& value) {
  auto doc = tomlio::parse("x = " + value + "\n");
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << value;
  return doc ? *doc->find("x") : tomlio::Value();
}

// The errors of reading `value` as each overlay, or "ok".
std::pair<std::string, std::string> outcomes(const std::string& value) {
  tomlio::Value v = overlay_value(value);
  auto agent = deserialize_agent_overlay(v);
  auto skill = deserialize_skill_overlay(v);
  // Takes message rather than text(), which would add the path, line and column.
  return {agent ? "ok" : agent.error().message, skill ? "ok" : skill.error().message};
}

TEST(OverlayReadTest, ReaderOutcomes) {
  struct Case {
    const char* value;
    std::string agent;
    std::string skill;
  };
  // The hyphen and underscore spellings of a flag are one field, so giving both is a duplicate
  // even with equal values, and the error uses the underscore name whichever came first.
  // `model_policies` is no such alias: it is skipped as unknown, so its 5 does no harm. `[]` is
  // accepted because an overlay can also be an array. Skills share the tools type, which is why
  // their error also names AgentOverlayTools.
  const Case cases[] = {
      {"{}", "ok", "ok"},
      {"[]", "ok", "ok"},
      {"\"x\"", "invalid type: string \"x\", expected struct AgentOverlay",
       "invalid type: string \"x\", expected struct SkillOverlay"},
      {"true", "invalid type: boolean `true`, expected struct AgentOverlay",
       "invalid type: boolean `true`, expected struct SkillOverlay"},
      {"{ model-invocable = false, model_invocable = false }", "duplicate field `model_invocable`",
       "duplicate field `model_invocable`"},
      {"{ user_invocable = true, user-invocable = true }", "duplicate field `user_invocable`",
       "duplicate field `user_invocable`"},
      {"{ model_invocable = \"yes\" }", "invalid type: string \"yes\", expected a boolean",
       "invalid type: string \"yes\", expected a boolean"},
      {"{ description = 1 }", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {"{ tools = { allowed = \"Read\" } }", "invalid type: string \"Read\", expected a sequence",
       "invalid type: string \"Read\", expected a sequence"},
      {"{ tools = { disallowed = [\"Bash\", 1] } }", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {"{ tools = \"Read\" }", "invalid type: string \"Read\", expected struct AgentOverlayTools",
       "invalid type: string \"Read\", expected struct AgentOverlayTools"},
      // Agent-only keys: a skill overlay does not know them.
      {"{ autocompact = 0.5 }", "invalid type: floating point `0.5`, expected i64", "ok"},
      {"{ autocompact_pct = \"50\" }", "invalid type: string \"50\", expected i64", "ok"},
      {"{ model = 1, effort = [] }", "invalid type: integer `1`, expected a string", "ok"},
      {"{ model-policies = [{ match = { alias = \"\" } }] }", "model policy `match` value must be a non-empty string",
       "ok"},
      {"{ model-policies = { match = 1 } }", "invalid type: map, expected a sequence", "ok"},
      {"{ model_policies = 5, colour = [], tools = { extra = 1 } }", "ok", "ok"},
  };
  for (const Case& c : cases) {
    auto [agent, skill] = outcomes(c.value);
    EXPECT_EQ(agent, c.agent) << c.value;
    EXPECT_EQ(skill, c.skill) << c.value;
  }
}

TEST(OverlayReadTest, ValuesKeptUnchecked) {
  // The reader checks types, not meaning: an empty effort, a negative autocompact and a percentage
  // of 250 all come through unchanged.
  auto agent = deserialize_agent_overlay(overlay_value(
      "{ description = \"\", model = \"opus\", harness = \"nowhere\", effort = \"\", approval = \"x\", "
      "sandbox = \"y\", autocompact = -5, autocompact_pct = 250, model-invocable = false, user_invocable = true, "
      "tools = { allowed = [], disallowed = [\"Bash\"] }, model-policies = [{ match = { model = \"m\" } }] }"));
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ(agent->description, "");
  EXPECT_EQ(agent->harness, "nowhere");
  EXPECT_EQ(agent->effort, "");
  EXPECT_EQ(agent->autocompact, -5);
  EXPECT_EQ(agent->autocompact_pct, 250);
  EXPECT_EQ(agent->model_invocable, false);
  EXPECT_EQ(agent->user_invocable, true);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(agent->tools, (AgentOverlayTools{{}, {"Bash"}}));
  ASSERT_EQ(agent->model_policies.size(), 1u);
  EXPECT_EQ(agent->model_policies[0].match_value, "m");

  auto skill = deserialize_skill_overlay(overlay_value("{ model = \"m\", effort = \"high\", user-invocable = false }"));
  ASSERT_TRUE(skill);
  // The skill reader drops `model` and `effort`. The unset flag stays nullopt, which keeps it
  // distinct from one set to false.
  EXPECT_EQ(*skill, (SkillOverlay{std::nullopt, std::nullopt, false, {}}));
}

TEST(OverlayReadTest, PositionalForm) {
  // An array fills the fields by position, starting with description and model, and a short one
  // leaves the rest at their defaults.
  auto two = deserialize_agent_overlay(overlay_value("[\"d\", \"opus\"]"));
  ASSERT_TRUE(two);
  AgentOverlay expected;
  expected.description = "d";
  expected.model = "opus";
  EXPECT_EQ(*two, expected);

  // An agent overlay has twelve positions, so the last two items are ignored whatever their type.
  // The tools entry is positional as well, with allowed before disallowed.
  auto all = deserialize_agent_overlay(overlay_value(
      "[\"d\", \"m\", \"h\", \"e\", \"a\", \"s\", 1, 2, true, false, [[\"Read\"], [\"Bash\"]], [], \"13th\", 14]"));
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->sandbox, "s");
  EXPECT_EQ(all->autocompact_pct, 2);
  EXPECT_EQ(all->user_invocable, false);
  EXPECT_EQ(all->tools, (AgentOverlayTools{{"Read"}, {"Bash"}}));

  // A skill has four positions, and a table may be used for tools inside the array form.
  auto skill = deserialize_skill_overlay(overlay_value("[\"d\", true, false, { allowed = [\"Read\"] }, \"extra\"]"));
  ASSERT_TRUE(skill);
  EXPECT_EQ(*skill, (SkillOverlay{"d", true, false, {{"Read"}, {}}}));

  auto bad = deserialize_agent_overlay(overlay_value("[\"d\", \"m\", \"h\", \"e\", \"a\", \"s\", 1.5]"));
  ASSERT_FALSE(bad);
  // The seventh item has index 6. After `x = [` each of the six strings takes five columns with
  // its comma and space, so the number starts at column 5 + 1 + 30 = 36.
  EXPECT_EQ(bad.error().text(), "invalid type: floating point `1.5`, expected i64 (at `[6]`, line 1, column 36)");
}

std::string written_agents(const AgentOverlays& agents) {
  auto table = serialize_agent_overlays(agents);
  EXPECT_TRUE(table);
  tomlio::Value doc = tomlio::Value::table();
  doc.insert("agents", table ? *table : tomlio::Value());
  auto text = tomlio::write_document(doc);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(OverlayWriteTest, KeyOrderSpellingsAndOmissions) {
  // The input is scrambled on purpose: alpha has its keys out of order and its flags hyphenated,
  // while zeta has only empty lists and an ignored key.
  auto doc = tomlio::parse(
      "[agents.zeta]\nmodel-policies = []\ntools = { allowed = [] }\nmodel_policies = 1\n"
      "[agents.alpha]\nmodel-policies = [{ match = { alias = \"fast\" }, no-fallback = true }]\n"
      "tools = { disallowed = [\"Bash\"], allowed = [\"Read\"] }\nuser-invocable = true\nmodel-invocable = false\n"
      "autocompact_pct = 250\nautocompact = -5\nsandbox = \"s\"\napproval = \"a\"\neffort = \"e\"\nharness = \"h\"\n"
      "model = \"m\"\ndescription = \"d\"\n");
  ASSERT_TRUE(doc);
  auto agents = deserialize_agent_overlays(*doc->find("agents"));
  ASSERT_TRUE(agents) << agents.error().text();
  std::string text = written_agents(*agents);
  // The flags come out with underscores but `model-policies` keeps its hyphen. Plain keys must
  // precede the tools and policy tables, because in TOML a key after a header belongs to that
  // header's table.
  EXPECT_EQ(text,
            "[agents.zeta]\n"
            "\n[agents.alpha]\n"
            "description = \"d\"\nmodel = \"m\"\nharness = \"h\"\neffort = \"e\"\napproval = \"a\"\nsandbox = \"s\"\n"
            "autocompact = -5\nautocompact_pct = 250\nmodel_invocable = false\nuser_invocable = true\n"
            "\n[agents.alpha.tools]\nallowed = [\"Read\"]\ndisallowed = [\"Bash\"]\n"
            "\n[[agents.alpha.model-policies]]\nmatch = { alias = \"fast\" }\nno-fallback = true\n")
      << "file order kept, an empty overlay keeps its name, empty lists dropped";

  auto again = tomlio::parse(text);
  ASSERT_TRUE(again);
  auto back = deserialize_agent_overlays(*again->find("agents"));
  ASSERT_TRUE(back);
  // The dropped empty lists do not break equality, since an absent list reads back as an empty
  // one.
  EXPECT_EQ(*back, *agents);
}

TEST(OverlayWriteTest, SkillOverlays) {
  // The name b stands before a, so sorting by name would change the text. The default overlay must
  // still leave its header, or the name a would be lost on reading.
  SkillOverlays skills{{"b", SkillOverlay{"d", false, std::nullopt, {{}, {"Write"}}}}, {"a", SkillOverlay{}}};
  tomlio::Value doc = tomlio::Value::table();
  // The skill serializer's value is inserted directly, whereas the agent one returns a result to
  // test, as its policy rules can hold values that TOML lacks.
  doc.insert("skills", serialize_skill_overlays(skills));
  auto text = tomlio::write_document(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[skills.b]\ndescription = \"d\"\nmodel_invocable = false\n\n[skills.b.tools]\ndisallowed = [\"Write\"]\n"
            "\n[skills.a]\n");
  auto again = tomlio::parse(*text);
  ASSERT_TRUE(again);
  auto back = deserialize_skill_overlays(*again->find("skills"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, skills);
}

TEST(OverlayWriteTest, RuleThatTomlCannotHoldNamesItsPlace) {
  AgentOverlay overlay;
  overlay.model_policies.push_back(ModelPolicyRule{PolicyMatchKind::Alias, "a", {}, false});
  // A default YAML value has no TOML form, so this entry makes an otherwise valid rule fail.
  overlay.model_policies[0].override.set("x", yamlio::Value());
  auto table = serialize_agent_overlays({{"coder", overlay}});
  ASSERT_FALSE(table);
  // A rule on its own reports a path from `override`; here the overlay name and the rule's index
  // stand in front. `agents` is absent because the caller adds that key later.
  EXPECT_EQ(table.error().path_text(), "coder.model-policies[0].override.x");
}

}  // namespace
}  // namespace kivo::config
