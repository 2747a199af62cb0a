/*
 * Checks the two readers and two writers of the settings table: one pair for the project manifest,
 * one for the local manifest. Both readers are fed the same parsed value in many tests, so their
 * differences show side by side. The project reader skips unknown keys and fills in defaults; the
 * local reader refuses unknown keys and keeps "not given" apart from "given but empty". The write
 * tests send the values through text and back, so a field lost by either side breaks the
 * comparison.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/golden.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

using Texts = std::vector<std::string>;

// The `settings` value of a document, or an empty table when it has none.
tomlio::Value settings_value(std::string_view toml) {
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << toml;
  // The parse result is tested first, because doc may only be dereferenced when it holds a value.
  if (!doc || doc->find("settings") == nullptr) {
    return tomlio::Value::table();
  }
  // Returned as a copy, since the document it belongs to is destroyed when the function ends.
  return *doc->find("settings");
}

// The error message of both readers, or "ok".
std::pair<std::string, std::string> errors_of(std::string_view toml) {
  tomlio::Value value = settings_value(toml);
  auto project = deserialize_settings(value);
  auto local = deserialize_local_settings(value);
  return {project ? "ok" : project.error().message, local ? "ok" : local.error().message};
}

// The tail of the local reader's unknown field message. The names stand in the same order as the
// positional form of the settings, so a new key affects both.
const std::string k_local_keys =
    "expected one of `managed_root`, `targets`, `models_cache_ttl_hours`, `min_kivo_version`, `default_harness`, "
    "`default_model`, `harness_order`, `provider_order`, `catalog_providers`, `agent_emission`, `halvoran`, "
    "`model-policies`";

TEST(SettingsReadTest, ErrorsOfBothReaders) {
  struct Case {
    const char* toml;
    std::string project;
    std::string local;
  };
  // The lifetime is an unsigned 32-bit number: 4294967295 is the largest accepted and 4294967296
  // is refused, as is -1. A wrong number is an invalid value, while a fraction or a string is an
  // invalid type. Strictness differs only at the top level: both readers refuse an unknown key
  // inside halvoran, but model_policies with an underscore is skipped by the project reader and
  // refused by the local one.
  const Case cases[] = {
      {"[settings]\nmodels_cache_ttl_hours = 0\n", "ok", "ok"},
      {"[settings]\nmodels_cache_ttl_hours = 4294967295\n", "ok", "ok"},
      {"[settings]\nmodels_cache_ttl_hours = -1\n", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32"},
      {"[settings]\nmodels_cache_ttl_hours = 4294967296\n", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {"[settings]\nmodels_cache_ttl_hours = 24.5\n", "invalid type: floating point `24.5`, expected u32",
       "invalid type: floating point `24.5`, expected u32"},
      {"[settings]\nmodels_cache_ttl_hours = \"24\"\n", "invalid type: string \"24\", expected u32",
       "invalid type: string \"24\", expected u32"},
      {"[settings]\ncolour = \"blue\"\n", "ok", "unknown field `colour`, " + k_local_keys},
      {"[[settings.model_policies]]\nmatch = 1\n", "ok", "unknown field `model_policies`, " + k_local_keys},
      {"settings = \"x\"\n", "invalid type: string \"x\", expected struct Settings",
       "invalid type: string \"x\", expected struct LocalSettings"},
      {"[settings]\ntargets = [\".claude\", 1]\n", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {"[settings]\nharness_order = \"claude\"\n", "invalid type: string \"claude\", expected a sequence",
       "invalid type: string \"claude\", expected a sequence"},
      {"[settings]\nagent_emission = \"Never\"\n",
       "unknown variant `Never`, expected one of `auto`, `always`, `never`",
       "unknown variant `Never`, expected one of `auto`, `always`, `never`"},
      {"[settings.halvoran]\nextra = 1\n", "unknown field `extra`, expected `agent_copy` or `fanout`",
       "unknown field `extra`, expected `agent_copy` or `fanout`"},
      {"[settings.halvoran.agent_copy]\nharness = []\n",
       "unknown field `harness`, expected one of `harnesses`, `include_fanout`, `fanout_agents`",
       "unknown field `harness`, expected one of `harnesses`, `include_fanout`, `fanout_agents`"},
      {"[[settings.model-policies]]\nmatch = { Model = \" \" }\n",
       "model policy `match` value must be a non-empty string",
       "model policy `match` value must be a non-empty string"},
  };
  for (const Case& c : cases) {
    auto [project, local] = errors_of(c.toml);
    EXPECT_EQ(project, c.project) << c.toml;
    EXPECT_EQ(local, c.local) << c.toml;
  }
}

TEST(SettingsReadTest, FirstBadKeyInDocumentOrderIsReported) {
  // Sorted by name, default_harness and agent_emission would come first.
  auto [project, local] = errors_of("[settings]\ntargets = 1\ndefault_harness = 2\n");
  EXPECT_EQ(project, "invalid type: integer `1`, expected a sequence");
  EXPECT_EQ(local, "invalid type: integer `1`, expected a sequence");
  // zeta comes first in the text. The local reader stops there, while the project reader passes
  // over it and reports the next bad key.
  auto [project2, local2] = errors_of("[settings]\nzeta = 1\nagent_emission = 5\n");
  EXPECT_EQ(project2, "invalid type: integer `5`, expected string only");
  EXPECT_EQ(local2, "unknown field `zeta`, " + k_local_keys);
}

TEST(SettingsReadTest, ErrorsNameTheKeyPath) {
  tomlio::Value value = settings_value("[settings]\ntargets = [\".claude\", 1]\n");
  auto result = deserialize_settings(value);
  ASSERT_FALSE(result);
  tomlio::TomlError error = result.error();
  // The reader was given only the settings value, so its path starts below that key. The caller
  // adds the outer name with within, turning targets[1] into settings.targets[1].
  error.within("settings");
  EXPECT_EQ(error.text(), "invalid type: integer `1`, expected a string (at `settings.targets[1]`, line 2, column 23)");

  // Without within, the path stays relative to the settings table, and a list entry is named by
  // its index.
  auto rule = deserialize_local_settings(settings_value("[settings]\n[[settings.model-policies]]\nmatch = 1\n"));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().path_text(), "model-policies[0]");
}

TEST(SettingsReadTest, DefaultsAndSetButEmptyValues) {
  auto absent = deserialize_settings(tomlio::Value::table());
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, Settings{});
  EXPECT_EQ(absent->models_cache_ttl_hours, 24u);
  EXPECT_TRUE(absent->model_policies.empty());
  EXPECT_TRUE(absent->halvoran.empty());
  // An absent list stays unset, which the project settings keep distinct from an empty list
  // further down.
  EXPECT_FALSE(absent->targets.has_value());

  auto local_absent = deserialize_local_settings(tomlio::Value::table());
  ASSERT_TRUE(local_absent);
  EXPECT_TRUE(local_absent->empty());

  // Everything here is given but carries no new information: empty lists, an empty table and a
  // lifetime equal to the default. The project and local results are then compared on what they
  // remember of it.
  tomlio::Value value = settings_value(
      "[settings]\ntargets = []\nmodels_cache_ttl_hours = 24\nmodel-policies = []\n[settings.halvoran]\n");
  auto project = deserialize_settings(value);
  auto local = deserialize_local_settings(value);
  ASSERT_TRUE(project && local);
  EXPECT_EQ(project->targets, Texts{});
  EXPECT_TRUE(project->halvoran.empty()) << "a halvoran table without keys reads like an absent one";
  EXPECT_EQ(local->models_cache_ttl_hours, 24u) << "24 given locally counts as set";
  EXPECT_EQ(local->model_policies, std::vector<ModelPolicyRule>{});
  EXPECT_FALSE(local->empty());

  auto only_policies = deserialize_local_settings(settings_value("[settings]\nmodel-policies = []\n"));
  ASSERT_TRUE(only_policies);
  EXPECT_FALSE(only_policies->empty()) << "an empty model-policies list given locally is set";
}

TEST(SettingsReadTest, PositionalForm) {
  // Settings may also be an array read by position. Here only the first position is given, and the
  // fields after it keep their defaults.
  auto one = deserialize_settings(settings_value("settings = [\"out\"]\n"));
  ASSERT_TRUE(one);
  Settings expected;
  expected.managed_root = "out";
  EXPECT_EQ(*one, expected);

  // The twelve known positions follow the order in k_local_keys, and the two values after them are
  // ignored whatever their type. The halvoran entry is positional as well: its first element is
  // agent_copy, which is [["claude"], true], that is the harnesses followed by include_fanout.
  auto many = deserialize_local_settings(settings_value(
      "settings = [\"root\", [\".claude\"], 5, \"0.16.0\", \"codex\", \"m\", [\"pi\"], [\"openai\"], [], \"never\", "
      "[[[\"claude\"], true]], [{ match = { alias = \"a\" } }], \"ignored\", 42]\n"));
  ASSERT_TRUE(many) << many.error().text();
  EXPECT_EQ(many->managed_root, "root");
  EXPECT_EQ(many->models_cache_ttl_hours, 5u);
  EXPECT_EQ(many->catalog_providers, Texts{});
  EXPECT_EQ(many->agent_emission, AgentEmission::Never);
  ASSERT_TRUE(many->halvoran.agent_copy);
  EXPECT_TRUE(many->halvoran.agent_copy->include_fanout);
  ASSERT_TRUE(many->model_policies);
  EXPECT_EQ(many->model_policies->at(0).match_kind, PolicyMatchKind::Alias);

  auto bad = deserialize_settings(settings_value("settings = [1]\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
}

// Takes the serializer's result directly and puts the table under "settings", so the text has the
// same shape as a manifest and settings_value can read it again.
std::string written_settings(const tomlio::TomlResult<tomlio::Value>& table) {
  EXPECT_TRUE(table) << (table ? "" : table.error().text());
  tomlio::Value doc = tomlio::Value::table();
  doc.insert("settings", table ? *table : tomlio::Value());
  auto text = tomlio::write_document(doc);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Leaves the override empty; tests that need one set it on the finished rule.
ModelPolicyRule rule(PolicyMatchKind kind, std::string value, bool no_fallback) {
  return ModelPolicyRule{kind, std::move(value), {}, no_fallback};
}

// Sets the fields to values that differ from the defaults, so one that is dropped on the way shows
// up in the comparison. The targets use three spellings, which must come back as written and not
// normalised, and provider_order is set but empty.
Settings full_settings() {
  Settings s;
  s.managed_root = "agents";
  s.targets = Texts{".claude", "codex", "./out/"};
  s.models_cache_ttl_hours = 12;
  s.min_kivo_version = "0.16.0";
  s.default_harness = "claude";
  s.default_model = "sonnet";
  s.harness_order = Texts{"codex"};
  s.provider_order = Texts{};
  s.catalog_providers = Texts{"anthropic", "openai"};
  s.agent_emission = AgentEmission::Never;
  s.halvoran.agent_copy = AgentCopyConfig{{"claude"}, true, {"legacy"}};
  s.halvoran.fanout = FanoutConfig{{"planner", "reviewer"}};
  s.model_policies = {rule(PolicyMatchKind::Model, "claude-sonnet-4", false),
                      rule(PolicyMatchKind::ModelGlob, "gpt-*", true)};
  // Overrides hold yamlio values, so this entry also exercises the conversion to TOML and back.
  s.model_policies[1].override.set("effort", yamlio::Value("high"));
  return s;
}

TEST(SettingsWriteTest, ProjectSettingsGoldenAndRoundTrip) {
  std::string text = written_settings(serialize_settings(full_settings()));
  // The golden file fixes the layout of the text, and the reread below fixes its meaning; a change
  // in key order would break only the first.
  test::expect_golden("config/settings_full.toml", text);
  auto back = deserialize_settings(settings_value(text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full_settings());
}

TEST(SettingsWriteTest, ProjectOmissionRules) {
  // The lifetime is written even when it equals the default, so project settings never produce an
  // empty table.
  EXPECT_EQ(written_settings(serialize_settings(Settings{})), "[settings]\nmodels_cache_ttl_hours = 24\n");

  tomlio::Value read = settings_value(
      "[settings]\nunknown = 1\nmodel-policies = []\ntargets = []\n[settings.halvoran]\n[settings.extra]\nx = 1\n");
  auto settings = deserialize_settings(read);
  ASSERT_TRUE(settings);
  EXPECT_EQ(written_settings(serialize_settings(*settings)),
            "[settings]\ntargets = []\nmodels_cache_ttl_hours = 24\n")
      << "unknown keys, an empty rule list and an empty halvoran table are dropped; an empty list stays";
}

TEST(SettingsWriteTest, LocalSettingsGoldenAndOmissionRules) {
  LocalSettings local;
  // The same number as the default, but given locally, so it must be written and must read back as
  // set.
  local.models_cache_ttl_hours = 24;
  local.harness_order = Texts{};
  local.model_policies = std::vector<ModelPolicyRule>{};
  // A fanout without entries is still a fanout that was given, and the reread has to keep it.
  local.halvoran.fanout = FanoutConfig{};
  std::string text = written_settings(serialize_local_settings(local));
  test::expect_golden("config/settings_local.toml", text);
  auto back = deserialize_local_settings(settings_value(text));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, local);

  // With nothing set only the header is left; unlike the project writer, the local one adds no
  // default lifetime.
  EXPECT_EQ(written_settings(serialize_local_settings(LocalSettings{})), "[settings]\n");

  // Uses filled values where the previous case had empty ones. Fields not copied from full, such
  // as default_model, must still be unset after the reread.
  LocalSettings everything;
  Settings full = full_settings();
  everything.managed_root = full.managed_root;
  everything.targets = full.targets;
  everything.models_cache_ttl_hours = full.models_cache_ttl_hours;
  everything.agent_emission = AgentEmission::Always;
  everything.halvoran = full.halvoran;
  everything.model_policies = full.model_policies;
  auto again = deserialize_local_settings(settings_value(written_settings(serialize_local_settings(everything))));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, everything);
}

TEST(SettingsWriteTest, RuleThatTomlCannotHoldFailsTheWrite) {
  Settings s;
  s.model_policies = {rule(PolicyMatchKind::Alias, "a", false)};
  // A default-built yamlio value is null. The rule accepts it, so the problem surfaces only when
  // the settings are serialized.
  s.model_policies[0].override.set("x", yamlio::Value());
  auto table = serialize_settings(s);
  ASSERT_FALSE(table);
  // The error names the path down to the key but no line or column, as the value was built in code
  // and not read from text.
  EXPECT_EQ(table.error().text(), "a null value has no TOML form (at `model-policies[0].override.x`)");
}

TEST(SettingsAccessorsTest, DefaultsWithoutConfiguration) {
  // A null pointer means that no settings exist, and the built-in list is returned in this order.
  EXPECT_EQ(catalog_providers_or_default(nullptr),
            (Texts{"anthropic", "openai", "google", "meta", "deepseek", "xai", "openrouter"}));
  EXPECT_EQ(models_cache_ttl_hours(nullptr), 24u);
  Settings s;
  s.catalog_providers = Texts{};
  s.models_cache_ttl_hours = 3;
  // An empty list that was set is an answer of its own and does not fall back to the defaults.
  EXPECT_EQ(catalog_providers_or_default(&s), Texts{});
  EXPECT_EQ(models_cache_ttl_hours(&s), 3u);
  s.catalog_providers = Texts{"xai"};
  EXPECT_EQ(catalog_providers_or_default(&s), Texts{"xai"});
}

}  // namespace
}  // namespace kivo::config
