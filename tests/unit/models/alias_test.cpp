/*
 * Checks how model aliases are read from TOML, which ones are refused and with what message, and
 * how they are written back. Most tests parse a short text, hand the value to visit_raw_alias and
 * compare either the alias or the exact error. Errors of type or shape come from the reader, and
 * the checks on the fields follow once the value has been read. Whole tables go through
 * read_alias_table and write_alias_table, and the last test reads, writes and reads again to show
 * that the normalised form is stable.
 */
#include "models/alias.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::models {
namespace {

using Texts = std::vector<std::string>;

// `value` is the TOML text after "a = " in a `models` table.
tomlio::Value alias_value(const std::string& value) {
  // The text is pasted in unquoted, so a case can supply any TOML value, such as an array, a
  // number or a date-time, and must bring its own quotes for a string.
  auto doc = tomlio::parse("[models]\na = " + value + "\n");
  // ASSERT macros need a function returning void, so a bad text is recorded here and an empty
  // value returned, which lets the remaining cases run.
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << value;
  return doc ? *doc->find("models")->find("a") : tomlio::Value();
}

// The error message of reading `value` in a manifest, or "ok".
std::string manifest_outcome(const std::string& value) {
  auto alias = visit_raw_alias(alias_value(value), AliasDocument::Manifest);
  return alias ? "ok" : alias.error().message;
}

const std::string k_harnesses = "valid harnesses: claude, codex, pi, cursor, opencode";
const std::string k_must_have = "model alias must have either 'model' (pinned) or 'match' (auto-resolve)";
// The angle brackets are literal text in the message; which alias failed is told by the path of
// the error instead.
const std::string k_native = "[models.<alias>.native] is no longer supported; Cursor model adaptation is internal";

TEST(ModelAliasValidationTest, RefusalsInCheckOrder) {
  struct Case {
    const char* value;
    std::string message;
  };
  // Rows with several faults fix the order of the checks: the third has a bad harness, a native
  // key and a bad effort, and must report the harness. When a check is added or moved, the
  // expected message of such rows shows which fault now comes first. The numeric rows sit just
  // outside the limits: 4294967296 is one more than a u32 can hold, and 0 and 101 enclose the
  // percentage range.
  const Case cases[] = {
      // 1. harness, before everything else.
      {"{ harness = \"vscode\", model = \"m\" }", "invalid harness 'vscode'; " + k_harnesses},
      {"{ harness = \"\", model = \"m\" }", "invalid harness ''; " + k_harnesses},
      {"{ harness = \"vscode\", native = true, default_effort = \"x\" }", "invalid harness 'vscode'; " + k_harnesses},
      // 2. native, with any value.
      {"{ native = false, model = \"m\" }", k_native},
      {"{ native = {}, default_effort = \"x\", autocompact = -1 }", k_native},
      // 3. default_effort, as written and case-sensitive.
      {"{ default_effort = \"High\", model = \"m\" }",
       "invalid default_effort 'High'; accepted values: low, medium, high, xhigh, auto"},
      {"{ default_effort = \" high\", autocompact = 1.5 }",
       "invalid default_effort ' high'; accepted values: low, medium, high, xhigh, auto"},
      // 4. autocompact.
      {"{ autocompact = 1.5, autocompact_pct = 0 }", "autocompact must be an integer (token count), got Float(1.5)"},
      {"{ autocompact = \"100k\", model = \"m\" }",
       "autocompact must be an integer (token count), got String(\"100k\")"},
      {"{ autocompact = [1, \"a\"], model = \"m\" }",
       "autocompact must be an integer (token count), got Array([Integer(1), String(\"a\")])"},
      {"{ autocompact = -1, model = \"m\" }", "autocompact -1 is out of u32 range (0\u20134294967295)"},
      {"{ autocompact = 4294967296, model = \"m\" }", "autocompact 4294967296 is out of u32 range (0\u20134294967295)"},
      // 5. autocompact_pct.
      {"{ autocompact_pct = 50.0, model = \"m\" }", "autocompact_pct must be an integer 1-100, got Float(50.0)"},
      {"{ autocompact_pct = true, model = \"m\" }", "autocompact_pct must be an integer 1-100, got Boolean(true)"},
      {"{ autocompact_pct = 0 }", "autocompact_pct 0 is out of range 1-100"},
      {"{ autocompact_pct = 101, model = \"m\" }", "autocompact_pct 101 is out of range 1-100"},
      {"{ autocompact_pct = -3, model = \"m\" }", "autocompact_pct -3 is out of range 1-100"},
      // 6. which alias kind the keys make.
      {"{ exclude = [\"*-mini\"] }", k_must_have},
      {"{ harness = \"claude\" }", k_must_have},
      {"{ model = \"m\", exclude = [\"*-mini\"] }", "model alias with 'exclude' must also include 'match'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manifest_outcome(c.value), c.message) << c.value;
  }
}

TEST(ModelAliasValidationTest, AcceptedValuesAndTheirAliasKind) {
  // On failure this records the message and returns a default alias, so the checks that follow can
  // still run without touching a missing value.
  auto read = [](const std::string& value) {
    auto alias = visit_raw_alias(alias_value(value), AliasDocument::Manifest);
    EXPECT_TRUE(alias) << value << ": " << (alias ? "" : alias.error().message);
    return alias ? *alias : ModelAlias{};
  };

  // The harness is trimmed and lowercased before it is matched. An effort of blanks alone counts
  // as absent, whereas " high" with a leading blank is refused in the table above.
  ModelAlias pinned = read("{ harness = \" Claude \", model = \"anthropic/claude-x\", default_effort = \"   \" }");
  EXPECT_EQ(pinned.harness, "claude") << "the canonical name, not the text as written";
  EXPECT_FALSE(pinned.default_effort) << "a blank effort is no effort";
  // Reading does not split the model: "anthropic/" stays in the text and the provider stays unset.
  EXPECT_EQ(pinned.spec, (AliasSpec{AliasSpec::Pinned{"anthropic/claude-x", std::nullopt}}));

  // The presence of the key decides the kind, not its content, so an empty model still makes a
  // pinned alias.
  ModelAlias empty_model = read("{ model = \"\", provider = \" OpenAI \" }");
  EXPECT_EQ(empty_model.spec, (AliasSpec{AliasSpec::Pinned{"", " OpenAI "}})) << "texts stay as written";

  // With both keys present neither wins; the alias keeps the pinned model together with its
  // patterns as a third kind.
  ModelAlias both = read("{ model = \"m\", match = [\"gpt-*\"], description = \"d\", prompting = \"p\" }");
  EXPECT_EQ(both.spec, (AliasSpec{AliasSpec::PinnedMatch{"m", {"gpt-*"}, {}, std::nullopt}}));
  EXPECT_EQ(both.description, "d");
  EXPECT_EQ(both.prompting, "p");

  // An empty match list is still a match key and so makes an automatic alias. Zero is allowed for
  // autocompact, though the percentage starts at 1.
  ModelAlias automatic = read("{ match = [], autocompact = 0, autocompact_pct = 1, default_effort = \"xhigh\" }");
  EXPECT_EQ(automatic.spec, (AliasSpec{AliasSpec::AutoResolve{{}, {}, std::nullopt}}));
  EXPECT_EQ(automatic.autocompact, 0u);
  EXPECT_EQ(automatic.autocompact_pct, 1u);
  EXPECT_EQ(automatic.default_effort, "xhigh");

  // The largest accepted values, each one below a number refused in the previous test.
  ModelAlias limits = read("{ match = [\"*\"], exclude = [\"*-mini\"], autocompact = 4294967295, autocompact_pct = 100 }");
  EXPECT_EQ(limits.autocompact, 4294967295u);
  EXPECT_EQ(limits.autocompact_pct, 100u);
  EXPECT_EQ(limits.spec, (AliasSpec{AliasSpec::AutoResolve{{"*"}, {"*-mini"}, std::nullopt}}));

  EXPECT_EQ(manifest_outcome("{ model = \"m\", colour = 5, nested = { x = 1 } }"), "ok") << "unknown keys are ignored";
}

TEST(ModelAliasReadTest, ReaderErrorsAndOtherForms) {
  struct Case {
    const char* value;
    std::string manifest;
    std::string lock;
  };
  // Missing positions after the first leave their fields unset, but an empty array lacks even the
  // first one, and that is an error of the reader.
  const std::string length0 = "invalid length 0, expected struct RawModelAlias with 11 elements";
  // Each row gives the manifest's message and then the lock's; they differ in the last two rows.
  // The position of an element picks its field: harness, description, prompting, native,
  // default_effort, autocompact, autocompact_pct, model, provider, match, exclude. An array long
  // enough to reach model in eighth place has therefore filled native in fourth place, which is
  // refused, and a shorter one has neither model nor match. A twelfth element is passed over in a
  // manifest, which then fails on native, but is a length error in a lock.
  const Case cases[] = {
      {"\"opus\"", "invalid type: string \"opus\", expected struct RawModelAlias",
       "invalid type: string \"opus\", expected struct RawModelAlias"},
      {"5", "invalid type: integer `5`, expected struct RawModelAlias",
       "invalid type: integer `5`, expected struct RawModelAlias"},
      {"{ harness = 5 }", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {"{ match = \"gpt-*\" }", "invalid type: string \"gpt-*\", expected a sequence",
       "invalid type: string \"gpt-*\", expected a sequence"},
      {"{ match = [\"a\", 1] }", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      // The positional form: only the first element is required, and every
      // array that gets past the reader is refused by the checks.
      {"[]", length0, length0},
      {"[\"claude\"]", k_must_have, k_must_have},
      {"[\"claude\", \"d\", \"p\", \"x\"]", k_native, k_native},
      {"[\"vscode\", \"d\", \"p\", \"x\"]", "invalid harness 'vscode'; " + k_harnesses,
       "invalid harness 'vscode'; " + k_harnesses},
      {"[{ harness = \"claude\" }]", "invalid type: map, expected a string",
       "invalid type: map, expected a string"},
      {"[\"claude\", \"d\", \"p\", 1, \"low\", 1, 1, \"m\", \"prov\", [], [], \"twelfth\"]", k_native,
       "invalid length 12, expected fewer elements in array"},
      // A date-time reads as a table without keys in a manifest only.
      {"1979-05-27T07:32:00Z", k_must_have, "invalid type: datetime, expected struct RawModelAlias"},
  };
  for (const Case& c : cases) {
    // One parsed value is read in both modes, so a difference in the messages can come from the
    // document kind alone.
    tomlio::Value value = alias_value(c.value);
    auto manifest = visit_raw_alias(value, AliasDocument::Manifest);
    auto lock = visit_raw_alias(value, AliasDocument::Lock);
    EXPECT_EQ(manifest ? "ok" : manifest.error().message, c.manifest) << c.value;
    EXPECT_EQ(lock ? "ok" : lock.error().message, c.lock) << c.value;
  }
}

TEST(ModelAliasReadTest, PositionalElementsFillTheKeysInOrder) {
  // This stops before the checks, which is what makes the positional form visible: visit_raw_alias
  // would refuse the same array for having neither model nor match.
  auto raw = read_raw_alias_value(alias_value("[\"pi\", \"desc\", \"prompt\"]"), AliasDocument::Manifest);
  ASSERT_TRUE(raw) << raw.error().message;
  RawModelAlias expected;
  expected.harness = "pi";
  expected.description = "desc";
  expected.prompting = "prompt";
  EXPECT_EQ(*raw, expected);
}

// One bad alias fails the whole table, so the valid `fast` before it is not returned either.
TEST(ModelAliasReadTest, TableErrorNamesTheAliasAndStopsTheRead) {
  auto doc = tomlio::parse("[models.fast]\nmodel = \"m\"\n\n[models.bad]\nharness = \"vscode\"\nmodel = \"m\"\n");
  ASSERT_TRUE(doc);
  auto table = read_alias_table(*doc->find("models"));
  ASSERT_FALSE(table);
  tomlio::TomlError error = table.error();
  error.within("models");
  EXPECT_EQ(error.text(), "invalid harness 'vscode'; " + k_harnesses + " (at `models.bad`, line 4, column 1)");

  // Here the table itself is an array, so the error concerns the map and no alias is looked at.
  auto not_a_table = read_alias_table(alias_value("[1]"));
  ASSERT_FALSE(not_a_table);
  EXPECT_EQ(not_a_table.error().message, "invalid type: sequence, expected a map");
}

// There is no folding of case or of hyphens: a near miss such as "autocompact-pct" is treated like
// any unknown key and is dropped without an error, so a misspelt setting simply has no effect.
TEST(ModelAliasFieldTest, FieldNamesAreExact) {
  EXPECT_EQ(raw_alias_field("harness"), RawAliasField::Harness);
  EXPECT_EQ(raw_alias_field("autocompact_pct"), RawAliasField::AutocompactPct);
  EXPECT_EQ(raw_alias_field("exclude"), RawAliasField::Exclude);
  EXPECT_EQ(raw_alias_field("Harness"), RawAliasField::Ignored);
  EXPECT_EQ(raw_alias_field("autocompact-pct"), RawAliasField::Ignored);
}

std::string written(const AliasTable& table) {
  tomlio::Value doc = tomlio::Value::table();
  // The aliases are nested under `models` so that the text has the same headers as a manifest and
  // can be parsed and read back.
  doc.insert("models", write_alias_table(table));
  auto text = tomlio::write_document(doc);
  EXPECT_TRUE(text);
  // A failed write is already recorded above; the empty text then also fails the caller's
  // comparison.
  return text ? *text : std::string();
}

// The shared keys come first, followed by those of the kind. Provider follows model in a pinned
// alias, follows the patterns when model and match are both set, and precedes match in an
// automatic one. Any change to the writer's order shows up here as a text difference.
TEST(ModelAliasWriteTest, KeyOrderPerAliasKind) {
  ModelAlias pinned;
  pinned.harness = "claude";
  pinned.description = "d";
  pinned.prompting = "p";
  pinned.default_effort = "high";
  pinned.autocompact = 1000;
  pinned.autocompact_pct = 80;
  pinned.spec = AliasSpec{AliasSpec::Pinned{"claude-opus", "anthropic"}};
  ModelAlias both;
  // The exclude list is empty and must leave no key behind; the next alias has one and shows its
  // place after match.
  both.spec = AliasSpec{AliasSpec::PinnedMatch{"m", {"gpt-*"}, {}, "openai"}};
  ModelAlias both_excluding;
  both_excluding.spec = AliasSpec{AliasSpec::PinnedMatch{"m", {"a"}, {"b"}, std::nullopt}};
  ModelAlias automatic;
  // The empty match list is written as `match = []`, unlike an empty exclude, because without that
  // key the text could not be read back: an alias with neither model nor match is refused.
  automatic.spec = AliasSpec{AliasSpec::AutoResolve{{}, {"*-mini"}, "google"}};
  AliasTable table{{"pinned", pinned}, {"both", both}, {"both_excluding", both_excluding}, {"auto", automatic}};

  EXPECT_EQ(written(table),
            "[models.pinned]\n"
            "harness = \"claude\"\ndescription = \"d\"\nprompting = \"p\"\ndefault_effort = \"high\"\n"
            "autocompact = 1000\nautocompact_pct = 80\nmodel = \"claude-opus\"\nprovider = \"anthropic\"\n"
            "\n[models.both]\nmodel = \"m\"\nmatch = [\"gpt-*\"]\nprovider = \"openai\"\n"
            "\n[models.both_excluding]\nmodel = \"m\"\nmatch = [\"a\"]\nexclude = [\"b\"]\n"
            "\n[models.auto]\nprovider = \"google\"\nmatch = []\nexclude = [\"*-mini\"]\n");
}

TEST(ModelAliasWriteTest, ReadThenWriteNormalises) {
  // `zeta` stands before `alpha` so that a writer sorting by name would be noticed.
  auto doc = tomlio::parse(
      "[models.zeta]\nharness = \" Codex \"\ndefault_effort = \"  \"\nunknown = 1\nmatch = [\"gpt-5*\"]\n"
      "[models.alpha]\nmodel = \"m\"\n");
  ASSERT_TRUE(doc);
  auto table = read_alias_table(*doc->find("models"));
  ASSERT_TRUE(table) << table.error().text();
  std::string text = written(*table);
  EXPECT_EQ(text, "[models.zeta]\nharness = \"codex\"\nmatch = [\"gpt-5*\"]\n\n[models.alpha]\nmodel = \"m\"\n")
      << "canonical harness, blank effort and unknown key gone, file order kept";

  auto again = tomlio::parse(text);
  ASSERT_TRUE(again);
  auto back = read_alias_table(*again->find("models"));
  ASSERT_TRUE(back);
  // The aliases are compared, not the text, so the cleaned-up form must carry everything the first
  // read kept; the dropped blank effort and unknown key were already absent from that table.
  EXPECT_EQ(*back, *table);
}

}  // namespace
}  // namespace kivo::models
