/*
 * Covers the halvoran settings from text to effect. Deserializing and serializing are checked
 * against exact texts and by a round trip. resolve_agent_copy_harnesses filters the listed
 * harnesses against the targets, and a set of the type it returns is one input of
 * native_emission_plan, next to the emission mode and the managed flag. Problems in resolving are
 * appended as warnings to a list the caller owns, while problems in reading come back as errors.
 */
#include "config/halvoran.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::config {
namespace {

using types::Harness;

using test::codes_of;

using Texts = std::vector<std::string>;

// Harness names are trimmed and compared without regard to case, and repeats and empty names are
// dropped silently. A harness is kept only if its directory is among the targets: claude needs
// .claude. Targets are compared exactly, so ./.claude and .Codex match nothing. The kept harnesses
// follow the order of first mention, and when none is left there is no set.
TEST(AgentCopyHarnessesTest, CasesAndWarnings) {
  struct Case {
    const char* name;
    Texts harnesses;
    // Goes into the deprecated list of the table. Filling it adds a warning and has no influence
    // on the set.
    Texts fanout_agents;
    Texts targets;
    std::vector<Harness> expected;  // empty: no set
    // In the order of emission: the deprecated list first, then one code for each refused harness,
    // so two harnesses without a target give the same code twice.
    Texts expected_codes;
  };
  const Case cases[] = {
      {"claude in targets", {"claude"}, {}, {".claude"}, {Harness::Claude}, {}},
      {"claude not in targets", {"claude"}, {}, {".codex"}, {}, {"agent-copy-harness-not-in-targets"}},
      {"case, blanks, repeats, empty", {"Claude", " claude\t", "CODEX", ""}, {}, {".claude", ".codex"},
       {Harness::Claude, Harness::Codex}, {}},
      {"first mention order", {"codex", "claude"}, {}, {".claude", ".codex"}, {Harness::Codex, Harness::Claude}, {}},
      {"unknown harness", {"gemini"}, {}, {".claude"}, {}, {"agent-copy-invalid-harness"}},
      {"empty targets", {"claude", "pi"}, {}, {},
       {}, {"agent-copy-harness-not-in-targets", "agent-copy-harness-not-in-targets"}},
      {"targets compared exactly", {"claude", "codex"}, {}, {"./.claude", ".Codex"},
       {}, {"agent-copy-harness-not-in-targets", "agent-copy-harness-not-in-targets"}},
      {"deprecated list warns first", {"nope", "pi"}, {"old"}, {".pi"}, {Harness::Pi},
       {"agent-copy-fanout-moved", "agent-copy-invalid-harness"}},
      {"deprecated list with no harnesses", {}, {"old"}, {".claude"}, {}, {"agent-copy-fanout-moved"}},
      {"nothing at all", {}, {}, {".claude"}, {}, {}},
  };
  for (const Case& c : cases) {
    Diagnostics diagnostics;
    // include_fanout is true here, so the check on the set below can tell a copied flag from one
    // left at false.
    std::optional<AgentCopyConfig> table = AgentCopyConfig{c.harnesses, true, c.fanout_agents};
    std::optional<AgentCopySet> set = resolve_agent_copy_harnesses(table, c.targets, diagnostics);
    if (c.expected.empty()) {
      EXPECT_FALSE(set.has_value()) << c.name;
    } else {
      // Stops the test before the set is dereferenced.
      ASSERT_TRUE(set.has_value()) << c.name;
      EXPECT_EQ(set->harnesses, c.expected) << c.name;
      EXPECT_TRUE(set->include_fanout) << c.name;
    }
    EXPECT_EQ(codes_of(diagnostics), c.expected_codes) << c.name;
    // These warnings carry no context or category; their messages name the setting themselves.
    for (const Diagnostic& d : diagnostics) {
      EXPECT_EQ(d.level, DiagnosticLevel::Warning);
      EXPECT_FALSE(d.context.has_value());
      EXPECT_FALSE(d.category.has_value());
    }
  }
}

// The harness text in a message is trimmed but keeps its case: " Claude " is matched as claude and
// printed as Claude. The harness warnings follow the order of the list, after the one for the
// deprecated key.
TEST(AgentCopyHarnessesTest, MessagesNameTheTrimmedTextAndTheTarget) {
  Diagnostics diagnostics;
  std::optional<AgentCopyConfig> table = AgentCopyConfig{{" Claude ", " gemini "}, false, {"x"}};
  std::vector<std::string> targets = {".codex"};
  // Nothing survives: the target of claude is not listed and gemini is unknown, so there is no
  // set.
  EXPECT_FALSE(resolve_agent_copy_harnesses(table, targets, diagnostics));
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0].message,
            "settings.halvoran.agent_copy.fanout_agents is deprecated; move agents to "
            "[settings.halvoran.fanout].agents (old value ignored)");
  EXPECT_EQ(diagnostics[1].message,
            "settings.halvoran.agent_copy.harnesses: harness 'Claude' maps to target `.claude` which is not in "
            "settings.targets; add `.claude` to settings.targets to emit native agents there");
  EXPECT_EQ(diagnostics[2].message,
            "settings.halvoran.agent_copy.harnesses: unknown harness 'gemini'; valid harnesses: claude, codex, pi, "
            "cursor, opencode");
}

// An absent table is an ordinary state and stays silent, even with targets present.
TEST(AgentCopyHarnessesTest, NoTableNoSetNoDiagnostic) {
  Diagnostics diagnostics;
  std::vector<std::string> targets = {".claude"};
  EXPECT_FALSE(resolve_agent_copy_harnesses(std::nullopt, targets, diagnostics));
  EXPECT_TRUE(diagnostics.empty());
}

// The cases form a decision table. Always gives Full even when managed. Never depends on the
// copies: Selective with them, Off without, even when not managed. An unset mode follows the flag:
// Full when not managed, and otherwise the same outcome as Never.
TEST(NativeEmissionPlanTest, ModesAndTheLauncherFlag) {
  // Serves both as input and inside the expected Selective plans, so the plan has to carry the set
  // over unchanged.
  AgentCopySet claude{{Harness::Claude}, false};
  using Plan = NativeEmissionPlan;
  struct Case {
    std::optional<AgentEmission> emission;
    bool with_copies;
    bool managed;
    Plan expected;
  };
  const Case cases[] = {
      {std::nullopt, false, false, Plan{Plan::Full{}}},
      {std::nullopt, false, true, Plan{Plan::Off{}}},
      {std::nullopt, true, true, Plan{Plan::Selective{claude}}},
      {AgentEmission::Auto, true, false, Plan{Plan::Full{}}},
      {AgentEmission::Always, true, true, Plan{Plan::Full{}}},
      {AgentEmission::Never, true, false, Plan{Plan::Selective{claude}}},
      {AgentEmission::Never, false, false, Plan{Plan::Off{}}},
  };
  for (const Case& c : cases) {
    // Left without a value when with_copies is false, which means no set and not a set without
    // harnesses.
    std::optional<AgentCopySet> copies;
    if (c.with_copies) {
      copies = claude;
    }
    EXPECT_EQ(native_emission_plan(c.emission, copies, c.managed), c.expected)
        << (c.emission ? agent_emission_name(*c.emission) : "unset") << " managed=" << c.managed;
  }
}

// A TOML document cannot be a bare value, so the literal is put under the key v and looked up
// again. A parse failure is recorded and a default Value returned, so the calling test goes on.
tomlio::Value value_of(std::string_view literal) {
  auto doc = tomlio::parse("v = " + std::string(literal) + "\n");
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  return doc && doc->find("v") ? *doc->find("v") : tomlio::Value();
}

// Reduces a read to one string, either the error message or both tables as debug text with None
// for an absent one. Accepted and refused literals can so share one expected column.
std::string read_halvoran(std::string_view literal) {
  auto result = deserialize_halvoran_settings(value_of(literal));
  if (!result) {
    return result.error().message;
  }
  std::string out;
  out += result->agent_copy ? debug_text(*result->agent_copy) : "None";
  out += " / ";
  out += result->fanout ? debug_text(*result->fanout) : "None";
  return out;
}

// A table may also be given as an array of its fields in order. In [[["codex"]], [["b"]]] the
// first element is agent_copy, whose own first field is harnesses, and the second is fanout with
// its agents. Fields left off the end take their defaults, so [] reads like {}. An unknown key is
// refused, and the message lists the accepted ones.
TEST(HalvoranReadTest, TablesArraysAndStrictKeys) {
  struct Case {
    const char* literal;
    const char* expected;
  };
  const Case cases[] = {
      {"{}", "None / None"},
      {"{ agent_copy = {} }",
       "AgentCopyConfig { harnesses: [], include_fanout: false, deprecated_fanout_agents: [] } / None"},
      {R"({ fanout = { agents = ["a"] }, agent_copy = { harnesses = ["claude"], include_fanout = true, fanout_agents = ["x"] } })",
       "AgentCopyConfig { harnesses: [\"claude\"], include_fanout: true, deprecated_fanout_agents: [\"x\"] } / "
       "FanoutConfig { agents: [\"a\"] }"},
      {R"([[["codex"]], [["b"]]])",
       "AgentCopyConfig { harnesses: [\"codex\"], include_fanout: false, deprecated_fanout_agents: [] } / "
       "FanoutConfig { agents: [\"b\"] }"},
      {"[]", "None / None"},
      {"{ agent_copy = { harness = [] } }",
       "unknown field `harness`, expected one of `harnesses`, `include_fanout`, `fanout_agents`"},
      {"{ fanout = { agents = [], extra = 1 } }", "unknown field `extra`, expected `agents`"},
      {"{ agentcopy = {} }", "unknown field `agentcopy`, expected `agent_copy` or `fanout`"},
      {"\"x\"", "invalid type: string \"x\", expected struct HalvoranSettings"},
      {"{ agent_copy = true }", "invalid type: boolean `true`, expected struct AgentCopyConfig"},
      {"{ fanout = 1 }", "invalid type: integer `1`, expected struct FanoutConfig"},
      {"{ agent_copy = { harnesses = \"claude\" } }", "invalid type: string \"claude\", expected a sequence"},
      {"{ agent_copy = { include_fanout = 1 } }", "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_halvoran(c.literal), c.expected) << c.literal;
  }
}

// The mode is a string or a table with exactly one key, so { never = {} } reads like the plain
// string. Names are matched with their case, and a number is refused in either form.
TEST(HalvoranReadTest, AgentEmissionForms) {
  struct Case {
    const char* literal;
    const char* expected;
  };
  const Case cases[] = {
      {"\"auto\"", "Auto"},
      {"\"always\"", "Always"},
      {"\"never\"", "Never"},
      {"{ never = {} }", "Never"},
      {"\"Never\"", "unknown variant `Never`, expected one of `auto`, `always`, `never`"},
      {"{ never = {}, always = {} }", "wanted exactly 1 element, more than 1 element"},
      {"{ sometimes = {} }", "unknown variant `sometimes`, expected one of `auto`, `always`, `never`"},
      {"1", "invalid type: integer `1`, expected string only"},
  };
  for (const Case& c : cases) {
    auto result = deserialize_agent_emission(value_of(c.literal));
    EXPECT_EQ(result ? debug_text(*result) : result.error().message, c.expected) << c.literal;
  }
}

// Puts the value under a halvoran key and writes a whole document, so that the expected texts
// contain full headers such as [halvoran.agent_copy].
std::string written(const tomlio::Value& halvoran) {
  tomlio::Value doc = tomlio::Value::table();
  doc.insert("halvoran", halvoran);
  auto text = tomlio::write_document(doc);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(HalvoranWriteTest, OmissionRulesAndRoundTrip) {
  // Both tables are present and hold only defaults. They are written with their keys all the same,
  // which keeps them distinct from absent tables when read back.
  HalvoranSettings empty_tables{AgentCopyConfig{}, FanoutConfig{}};
  EXPECT_EQ(written(serialize_halvoran_settings(empty_tables)),
            "[halvoran.agent_copy]\nharnesses = []\ninclude_fanout = false\n\n[halvoran.fanout]\nagents = []\n");

  HalvoranSettings full{AgentCopyConfig{{"claude", "codex"}, true, {"old"}}, std::nullopt};
  std::string text = written(serialize_halvoran_settings(full));
  EXPECT_EQ(text,
            "[halvoran.agent_copy]\nharnesses = [\n    \"claude\",\n    \"codex\",\n]\ninclude_fanout = true\n"
            "fanout_agents = [\"old\"]\n");
  // The three settings cover both tables present, one present and none, so the round trip has to
  // preserve absence as well as content.
  for (const HalvoranSettings& settings : {empty_tables, full, HalvoranSettings{}}) {
    auto doc = tomlio::parse(written(serialize_halvoran_settings(settings)));
    ASSERT_TRUE(doc);
    const tomlio::Value* table = doc->find("halvoran");
    // If the written text has no halvoran table, an empty one is read instead, which yields two
    // absent tables.
    auto back = deserialize_halvoran_settings(table ? *table : tomlio::Value::table());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, settings);
  }
  // With agent_copy present and empty, harnesses and include_fanout are still written, as the
  // first check shows; only the deprecated key is left out.
  EXPECT_EQ(written(serialize_halvoran_settings(HalvoranSettings{AgentCopyConfig{{}, false, {}}, std::nullopt}))
                .find("fanout_agents"),
            std::string::npos)
      << "an empty deprecated list is dropped";
}

}  // namespace
}  // namespace kivo::config
