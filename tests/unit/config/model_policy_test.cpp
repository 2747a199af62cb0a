/*
 * Checks how a model policy rule is read from YAML, read from TOML and written back to TOML. The
 * YAML cases call parse_model_policy_rule on parsed text, while the TOML cases take the first
 * entry of `model-policies` through deserialize_model_policy_rule and expect the same rule
 * messages. The write cases send a rule through serialize_model_policy_rule and the document
 * writer, then read the text back and compare. Outcomes are largely compared as exact strings, so
 * rewording an error breaks these tables.
 */
#include "config/model_policy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/yaml_bridge.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"
#include "yamlio/codec.hpp"

namespace kivo::config {
namespace {

// A parse failure is recorded with EXPECT, which does not stop the test, so the caller goes on
// with a default Value and may report a second failure.
yamlio::Value yaml(std::string_view text) {
  auto value = yamlio::parse(text);
  EXPECT_TRUE(value) << (value ? "" : value.error().message) << "\n" << text;
  return value ? *value : yamlio::Value();
}

// Flattens a rule into one line, so that a table can keep successes and errors in the same string
// column. The match kind indexes k_policy_match_keys, so the enum values and that array must stay
// in step. The override shows only as its entry count.
std::string summary(const ModelPolicyRule& rule) {
  std::string out = std::string(k_policy_match_keys[static_cast<std::size_t>(rule.match_kind)]) + "=" + rule.match_value;
  out += " override=" + std::to_string(rule.override.size());
  out += rule.no_fallback ? " no-fallback" : "";
  return out;
}

std::string parse_yaml_rule(std::string_view text) {
  auto rule = parse_model_policy_rule(yaml(text));
  return rule ? summary(*rule) : rule.error().message();
}

TEST(ModelPolicyRuleTest, ChecksInOrderFromYaml) {
  const std::string exactly_one = "model policy `match` must contain exactly one of model, alias, model-glob";
  struct Case {
    const char* yaml;
    std::string expected;
  };
  // Inputs with two faults pin the order of checks: `{Model: '   '}` reports the blank value and
  // `{bogus: 5}` the wrong value type, so the value is checked before the key name. Match values
  // are trimmed but keys are not, hence ` model` is unknown. A null `override` or `no-fallback`
  // counts as absent, and the unknown key `extra` is ignored. Tags are looked through on the rule,
  // the match, its key and value, and the override, yet `!flag true` is refused as a boolean.
  const Case cases[] = {
      {"match: {model: '  claude-sonnet-4  '}", "model=claude-sonnet-4 override=0"},
      {"match: {alias: fast}\noverride: {effort: high, tools: [Read]}\nno-fallback: true",
       "alias=fast override=2 no-fallback"},
      {"match: {model-glob: 'claude-*'}\nextra: [1, 2]", "model-glob=claude-* override=0"},
      {"[1, 2]", "model policy rule must be a mapping"},
      {"override: {}", exactly_one},
      {"match: claude", exactly_one},
      {"match:", exactly_one},
      {"match: {}", exactly_one},
      {"match: {model: a, alias: b}", exactly_one},
      {"match: {1: a}", "model policy `match` key must be a string"},
      {"match: {Model: x}", "unknown model policy match key `Model`; expected model, alias, or model-glob"},
      {"match: {' model': x}", "unknown model policy match key ` model`; expected model, alias, or model-glob"},
      {"match: {Model: '   '}", "model policy `match` value must be a non-empty string"},
      {"match: {bogus: 5}", "model policy `match` value must be a string"},
      {"match: {model: ''}", "model policy `match` value must be a non-empty string"},
      {"match: {model: x}\noverride: null", "model=x override=0"},
      {"match: {model: x}\noverride: [effort]", "model policy `override` must be a mapping"},
      {"match: {model: x}\noverride: text", "model policy `override` must be a mapping"},
      {"match: {model: x}\nno-fallback: 'true'", "model policy `no-fallback` must be a boolean"},
      {"match: {model: x}\nno-fallback: null", "model=x override=0"},
      {"match: {model: x}\nno-fallback: false", "model=x override=0"},
      {"!rule {match: !m {!k model: !v x}, override: !o {a: 1}}", "model=x override=1"},
      {"match: {model: x}\nno-fallback: !flag true", "model policy `no-fallback` must be a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_yaml_rule(c.yaml), c.expected) << c.yaml;
  }
}

TEST(ModelPolicyRuleTest, ErrorsCarryTheirPayloads) {
  auto bad_value = parse_model_policy_rule(yaml("match: {bogus: [1]}"));
  ASSERT_FALSE(bad_value);
  // The unknown key `bogus` still yields the value error, and the payload carries the key as it
  // was written.
  const auto* not_string = std::get_if<ModelPolicyError::MatchValueNotString>(&bad_value.error().value);
  ASSERT_NE(not_string, nullptr);
  EXPECT_EQ(not_string->key, "bogus");
  EXPECT_FALSE(not_string->rendering.empty());

  auto empty = parse_model_policy_rule(yaml("match: {Model: ' '}"));
  ASSERT_FALSE(empty);
  const auto* blank = std::get_if<ModelPolicyError::MatchValueEmpty>(&empty.error().value);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->key, "Model");

  // An absent `match` and a null one give the same message text, so only the alternative held in
  // the error tells them apart.
  auto missing = parse_model_policy_rule(yaml("{}"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<ModelPolicyError::MatchMissing>(missing.error().value));
  auto not_mapping = parse_model_policy_rule(yaml("match: ~"));
  ASSERT_FALSE(not_mapping);
  EXPECT_TRUE(std::holds_alternative<ModelPolicyError::MatchNotMapping>(not_mapping.error().value));
}

TEST(ModelPolicyRuleTest, OverrideKeepsOrderAndKinds) {
  // The keys are not in alphabetical order, so storing them in a sorted container would fail here.
  auto rule = parse_model_policy_rule(yaml("match: {model: m}\noverride: {zeta: 1, alpha: [a, b], mid: {x: true}}"));
  ASSERT_TRUE(rule);
  ASSERT_EQ(rule->override.size(), 3u);
  EXPECT_EQ(*rule->override.entries()[0].key.as_string(), "zeta");
  EXPECT_EQ(*rule->override.entries()[1].key.as_string(), "alpha");
  EXPECT_EQ(*rule->override.entries()[2].key.as_string(), "mid");
}

// Returns a copy of the rule, since the parsed document is local. The copy has to keep its source
// position, because RuleErrorsStandAtTheRule reads the line number from it.
tomlio::Value first_rule(std::string_view toml) {
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  if (!doc || doc->find("model-policies") == nullptr) {
    return tomlio::Value();
  }
  return doc->find("model-policies")->items().at(0);
}

TEST(ModelPolicyTomlTest, TypedBridgeKeepsStringsStrings) {
  struct Case {
    const char* toml;
    std::string expected;
  };
  // TOML types survive the conversion: the string "true" is refused for `no-fallback` where a bare
  // true is accepted, and a bare true is refused as a match value. The date fails earlier, in the
  // conversion itself, so its message is not one of the rule messages.
  const Case cases[] = {
      {"[[model-policies]]\nmatch = { model = \" claude-sonnet-4 \" }\n", "model=claude-sonnet-4 override=0"},
      {"[[model-policies]]\nmatch = { model = \"m\" }\nno-fallback = \"true\"\n",
       "model policy `no-fallback` must be a boolean"},
      {"[[model-policies]]\nmatch = { model = \"m\" }\nno-fallback = true\n", "model=m override=0 no-fallback"},
      {"[[model-policies]]\nmatch = { model = true }\n", "model policy `match` value must be a string"},
      {"[[model-policies]]\nmatch = { model = \"m\" }\noverride = [\"effort\"]\n",
       "model policy `override` must be a mapping"},
      {"[[model-policies]]\n[model-policies.match]\nalias = \"fast\"\n[model-policies.override]\neffort = \"high\"\n",
       "alias=fast override=1"},
      {"model-policies = [\"model\"]\n", "model policy rule must be a mapping"},
      {"[[model-policies]]\nmatch = { model = \"m\" }\noverride = { since = 1979-05-27 }\n",
       "invalid type: datetime, expected a YAML value"},
  };
  for (const Case& c : cases) {
    auto rule = deserialize_model_policy_rule(first_rule(c.toml));
    EXPECT_EQ(rule ? summary(*rule) : rule.error().message, c.expected) << c.toml;
  }
}

TEST(ModelPolicyTomlTest, RuleErrorsStandAtTheRule) {
  auto rule = deserialize_model_policy_rule(first_rule("x = 1\n[[model-policies]]\nmatch = { Model = \"m\" }\n"));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().position.line, 2u);
  auto dated = deserialize_model_policy_rule(
      first_rule("[[model-policies]]\nmatch = { model = \"m\" }\noverride = { since = 1979-05-27 }\n"));
  ASSERT_FALSE(dated);
  // A conversion error has a path to the exact value, and it is relative to the rule: there is no
  // `model-policies[0]` in front, as only the rule was passed in.
  EXPECT_EQ(dated.error().path_text(), "override.since");
}

TEST(ModelPolicyTomlTest, TomlTablesBecomeOrderedYamlMappings) {
  auto doc = tomlio::parse("v = { effort = \"high\", n = 3, f = 1.5, tools = [\"a\", \"b\"], nested = { x = true } }\n");
  ASSERT_TRUE(doc);
  auto converted = to_yaml(*doc->find("v"));
  ASSERT_TRUE(converted) << converted.error().text();
  // Equality of YAML values depends on entry order, as the next check confirms, so this match also
  // proves that the conversion keeps the order of the TOML table.
  EXPECT_EQ(*converted, yaml("{effort: high, n: 3, f: 1.5, tools: [a, b], nested: {x: true}}"));
  EXPECT_NE(*converted, yaml("{n: 3, effort: high, f: 1.5, tools: [a, b], nested: {x: true}}")) << "order counts";
  auto text = tomlio::parse("v = \"true\"\n");
  ASSERT_TRUE(text);
  // The string must be converted as a string. If its text were read again as YAML, it would become
  // a boolean and both checks would fail.
  EXPECT_EQ(*to_yaml(*text->find("v")), yamlio::Value("true"));
  EXPECT_NE(*to_yaml(*text->find("v")), yamlio::Value::boolean(true));
}

// Wraps the rule in a one-element `model-policies` array, because the writer takes a whole
// document and first_rule looks for that key when the text is read back.
std::string written(const ModelPolicyRule& rule) {
  auto table = serialize_model_policy_rule(rule);
  EXPECT_TRUE(table) << (table ? "" : table.error().text());
  tomlio::Value doc = tomlio::Value::table();
  doc.insert("model-policies", tomlio::Value::array({table ? *table : tomlio::Value()}));
  auto text = tomlio::write_document(doc);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(ModelPolicyTomlTest, WriterOmitsDefaultsAndReadsBackEqual) {
  ModelPolicyRule plain{PolicyMatchKind::Model, "claude-sonnet-4", {}, false};
  // An empty override and a false no-fallback produce no keys. The reader gives the same defaults
  // for absent keys, which is why the round trip below compares equal.
  EXPECT_EQ(written(plain), "[[model-policies]]\nmatch = { model = \"claude-sonnet-4\" }\n");

  ModelPolicyRule full = *parse_model_policy_rule(
      yaml("match: {model-glob: 'gpt-*'}\noverride: {effort: high, n: -3, f: 0.25, tools: [a, b], deep: {x: [1]}}\n"
           "no-fallback: true"));
  EXPECT_EQ(written(full),
            "[[model-policies]]\nmatch = { model-glob = \"gpt-*\" }\n"
            "override = { effort = \"high\", n = -3, f = 0.25, tools = [\"a\", \"b\"], deep = { x = [1] } }\n"
            "no-fallback = true\n");
  // The exact texts above guard against the reader and writer changing together in a way that this
  // round trip alone would not notice.
  for (const ModelPolicyRule& rule : {plain, full}) {
    auto back = deserialize_model_policy_rule(first_rule(written(rule)));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, rule);
  }
}

TEST(ModelPolicyTomlTest, OverridesTomlCannotHoldFailTheWrite) {
  struct Case {
    const char* yaml;
    const char* expected;
  };
  // The path starts at `override` and goes down to the list index: the null in `[1, ~]` is the
  // second item, hence `[1]`. The large integer is 2^64 - 1, which YAML reading accepts here but
  // which exceeds 9223372036854775807, the top of the signed 64-bit range TOML integers use.
  const Case cases[] = {
      {"{effort: null}", "a null value has no TOML form (at `override.effort`)"},
      {"{effort: !high x}", "a tagged value (!high) has no TOML form (at `override.effort`)"},
      {"{list: [1, ~]}", "a null value has no TOML form (at `override.list[1]`)"},
      {"{big: 18446744073709551615}", "integer 18446744073709551615 is out of range for TOML (at `override.big`)"},
  };
  for (const Case& c : cases) {
    // The match part is valid, so the override is the only cause of failure.
    ModelPolicyRule rule{PolicyMatchKind::Alias, "a", *yaml(c.yaml).as_mapping(), false};
    auto table = serialize_model_policy_rule(rule);
    ASSERT_FALSE(table) << c.yaml;
    EXPECT_EQ(table.error().text(), c.expected) << c.yaml;
  }
  // YAML allows the integer 1 as a mapping key, while a TOML key is a string, so the key itself
  // stops the write even though its value is fine.
  ModelPolicyRule number_key{PolicyMatchKind::Alias, "a", *yaml("{1: x}").as_mapping(), false};
  auto keyed = serialize_model_policy_rule(number_key);
  ASSERT_FALSE(keyed);
  EXPECT_NE(keyed.error().message.find("a TOML key must be a string"), std::string::npos);
}

}  // namespace
}  // namespace kivo::config
