/*
 * Checks the reading and writing of the local manifest, mainly by reading a text, writing the
 * record back and comparing the result with the expected text or error. This one pass shows which
 * keys are dropped, which spellings are normalised and which values are refused. The remaining
 * tests look at the record itself, for a full file and for an empty one.
 */
#include "config/local_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

using Texts = std::vector<std::string>;

// If the TOML does not parse, the test is marked as failed and an empty table is read instead.
// Reader errors are returned, since some cases expect them.
tomlio::TomlResult<LocalConfig> read_local(std::string_view toml) {
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << toml;
  return deserialize_local_config(doc ? *doc : tomlio::Value::table());
}

// Serializing can fail before any text is produced, so both steps are checked, each with a
// fallback that lets the test go on.
std::string written(const LocalConfig& config) {
  auto doc = serialize_local_config(config);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  auto text = tomlio::write_document(doc ? *doc : tomlio::Value::table());
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// The text written back after reading `toml`, or the reader's error.
std::string rewritten(std::string_view toml) {
  auto config = read_local(toml);
  return config ? written(*config) : "error: " + config.error().message;
}

TEST(LocalManifestReadTest, Outcomes) {
  struct Case {
    const char* toml;
    std::string rewritten;
  };
  // The `[overrides]` header is written even when there are no overrides, so this is the text of
  // an empty record.
  const std::string empty = "[overrides]\n";
  // An override may also be an array: its first element is the path and further ones are ignored,
  // but an empty array is an error. Empty sections vanish on writing, whereas a settings list
  // given as `[]` is kept, because set but empty differs from unset. Unknown keys are dropped at
  // the top level and in an override, but refused in `[settings]`.
  const Case cases[] = {
      {"", empty},
      {"[dependencies.x]\nurl = \"u\"\nother = 1\n", empty},
      {"[overrides.tools]\npath = \"../tools\"\n", "[overrides.tools]\npath = \"../tools\"\n"},
      {"[overrides.tools]\npath = \"../tools\"\nnote = \"mine\"\n", "[overrides.tools]\npath = \"../tools\"\n"},
      {"[overrides]\ntools = [\"../tools\", \"ignored\"]\n", "[overrides.tools]\npath = \"../tools\"\n"},
      {"[overrides]\nwin = { path = \"..\\\\tools\" }\n", "[overrides.win]\npath = \"../tools\"\n"},
      {"[overrides.tools]\nnote = \"x\"\n", "error: missing field `path`"},
      {"[overrides]\ntools = []\n", "error: invalid length 0, expected struct OverrideEntry with 1 element"},
      {"[overrides]\ntools = \"../tools\"\n", "error: invalid type: string \"../tools\", expected struct OverrideEntry"},
      {"[overrides.tools]\npath = 1\n", "error: invalid type: integer `1`, expected a string"},
      {"overrides = \"x\"\n", "error: invalid type: string \"x\", expected a map"},
      {"[models]\n[agents]\n[skills]\n[settings]\n", empty},
      {"[settings]\nharness_order = []\n", "[overrides]\n\n[settings]\nharness_order = []\n"},
      {"[settings]\nmodel-policies = []\n", "[overrides]\n\n[settings]\nmodel-policies = []\n"},
      {"[settings]\ncolour = 1\n",
       "error: unknown field `colour`, expected one of `managed_root`, `targets`, `models_cache_ttl_hours`, "
       "`min_kivo_version`, `default_harness`, `default_model`, `harness_order`, `provider_order`, "
       "`catalog_providers`, `agent_emission`, `halvoran`, `model-policies`"},
      {"settings = 1\n", "error: invalid type: integer `1`, expected struct LocalSettings"},
      {"[models.fast]\nharness = \"vscode\"\nmodel = \"m\"\n",
       "error: invalid harness 'vscode'; valid harnesses: claude, codex, pi, cursor, opencode"},
      {"[agents.a]\nmodel_invocable = 1\n", "error: invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewritten(c.toml), c.rewritten) << c.toml;
  }
}

TEST(LocalManifestReadTest, RecordOfAFullFile) {
  // The sections come in the reverse of the order in which they are written, and `b` precedes `a`,
  // so the checks can tell file order from the writer's order.
  auto config = read_local(
      "[settings]\nmodels_cache_ttl_hours = 24\n"
      "[skills.s]\ndescription = \"d\"\n"
      "[agents.a]\nmodel-invocable = true\n"
      "[models.fast]\nmodel = \"m\"\nharness = \"Codex\"\n"
      "[overrides.b]\npath = \"/abs/b\"\n[overrides.a]\npath = \"rel/a\"\n");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->overrides.entries(),
            (std::vector<std::pair<std::string, OverrideEntry>>{{"b", {"/abs/b"}}, {"a", {"rel/a"}}}));
  ASSERT_NE(config->models.find("fast"), nullptr);
  // The harness name is stored in lower case: `Codex` becomes `codex`.
  EXPECT_EQ(config->models.find("fast")->harness, "codex");
  // The file spells the key `model-invocable`; the reader accepts that, and the writer below uses
  // the underscore form.
  EXPECT_EQ(config->agents.find("a")->model_invocable, true);
  EXPECT_EQ(config->skills.find("s")->description, "d");
  EXPECT_EQ(config->settings.models_cache_ttl_hours, 24u);

  // Sections follow a fixed order, overrides first and settings last, but entries within a section
  // keep the order in which they were read.
  EXPECT_EQ(written(*config),
            "[overrides.b]\npath = \"/abs/b\"\n\n[overrides.a]\npath = \"rel/a\"\n"
            "\n[models.fast]\nharness = \"codex\"\nmodel = \"m\"\n"
            "\n[agents.a]\nmodel_invocable = true\n"
            "\n[skills.s]\ndescription = \"d\"\n"
            "\n[settings]\nmodels_cache_ttl_hours = 24\n");
  auto back = read_local(written(*config));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *config);
}

// An empty text is not an error; it gives the same record as a default-constructed one.
TEST(LocalManifestReadTest, EmptyRecord) {
  auto config = read_local("");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, LocalConfig{});
  EXPECT_TRUE(config->settings.empty());
}

}  // namespace
}  // namespace kivo::config
