/*
 * Checks the manifest in both directions: TOML text is parsed to a tomlio Value and deserialized
 * to a Config, and a Config is serialized and written back as text. The helpers read_config and
 * written each cover one direction, and outcome reduces a read to its message. The read tests fix
 * the exact error wording, and the write tests fix which tables appear, in what order, and that
 * writing what was read back gives the same text.
 */
#include "config/project_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/golden.hpp"
#include "support/temp_dir.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

using Texts = std::vector<std::string>;

// A parse failure is recorded as a test failure and an empty table is read in its place, so the
// helper can still return a result instead of dereferencing an error.
tomlio::TomlResult<Config> read_config(std::string_view toml) {
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << toml;
  return deserialize_config(doc ? *doc : tomlio::Value::table());
}

// Gives the bare message without key path or position. Tests that care about the location use
// text() on the error instead.
std::string outcome(std::string_view toml) {
  auto config = read_config(toml);
  return config ? "ok" : config.error().message;
}

std::string written(const Config& config) {
  auto doc = serialize_config(config);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  auto text = tomlio::write_document(doc ? *doc : tomlio::Value::table());
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(ProjectManifestReadTest, PackageTableOutcomes) {
  struct Case {
    const char* toml;
    std::string outcome;
  };
  // A package may be a table or an array read by position. Name and version are required, and name
  // is reported first when both are absent. An array with one element fails for want of the
  // version, although the message speaks of 5 elements; a sixth element is ignored.
  const Case cases[] = {
      {"[package]\nname = \"demo\"\nversion = \"\"\n", "ok"},
      {"[package]\nname = \"demo\"\n", "missing field `version`"},
      {"[package]\ndescription = \"d\"\n", "missing field `name`"},
      {"[package]\nname = 1\nversion = \"1\"\n", "invalid type: integer `1`, expected a string"},
      {"[package]\nname = \"n\"\nversion = \"1\"\nrequires-kivo = 2\n", "invalid type: integer `2`, expected a string"},
      {"package = [\"demo\"]\n", "invalid length 1, expected struct PackageInfo with 5 elements"},
      {"package = []\n", "invalid length 0, expected struct PackageInfo with 5 elements"},
      {"package = [\"demo\", 1]\n", "invalid type: integer `1`, expected a string"},
      {"package = [\"demo\", \"1\", \"d\", \"k\", \"h\", 6]\n", "ok"},
      {"package = \"demo\"\n", "invalid type: string \"demo\", expected struct PackageInfo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.toml), c.outcome) << c.toml;
  }
}

TEST(ProjectManifestReadTest, PackageKeysAreExact) {
  // Keys must match to the letter. The underscore form and "other" are both unknown here, and
  // unknown keys are skipped without an error, so a misspelling shows only as a value that stays
  // unset.
  auto config = read_config(
      "[package]\nname = \"demo\"\nversion = \"x.y\"\nrequires_kivo = \">=1\"\nrequires-halvoran = \"2\"\nother = 1\n");
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_TRUE(config->package);
  EXPECT_EQ(*config->package, (PackageInfo{"demo", "x.y", std::nullopt, std::nullopt, "2"}))
      << "requires_kivo is not a spelling of requires-kivo";

  auto positional = read_config("package = [\"demo\", \"1.0.0\"]\n");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional->package, (PackageInfo{"demo", "1.0.0", std::nullopt, std::nullopt, std::nullopt}));
  // The array form is not kept: the package comes back as a table, with its unset optional fields
  // left out.
  EXPECT_EQ(written(*positional),
            "[package]\nname = \"demo\"\nversion = \"1.0.0\"\n"
            "\n[dependencies]\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
}

TEST(ProjectManifestReadTest, TopLevelOutcomes) {
  struct Case {
    const char* toml;
    std::string outcome;
  };
  // Unknown top-level tables are skipped with whatever they hold, so "dependency" and the
  // capitalised "Settings" pass even though their contents are never checked. A known table of the
  // wrong type is an error.
  const Case cases[] = {
      {"", "ok"},
      {"[dependency.x]\nurl = 1\n\n[Settings]\nx = 1\n", "ok"},
      {"dependencies = \"x\"\n", "invalid type: string \"x\", expected a map"},
      {"local-dependencies = [1]\n", "invalid type: sequence, expected a map"},
      {"settings = \"x\"\n", "invalid type: string \"x\", expected struct Settings"},
      {"models = 1\n", "invalid type: integer `1`, expected a map"},
      {"[agents]\nx = \"y\"\n", "invalid type: string \"y\", expected struct AgentOverlay"},
      {"[skills]\nx = 1\n", "invalid type: integer `1`, expected struct SkillOverlay"},
      {"[dependencies.x]\ndialect = \"opencode\"\n",
       "unknown variant `opencode`, expected one of `claude`, `codex`, `open-code`, `cursor`, `kivo-native`"},
      {"[models.fast]\nmodel = \"m\"\nnative = false\n",
       "[models.<alias>.native] is no longer supported; Cursor model adaptation is internal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.toml), c.outcome) << c.toml;
  }
  auto error = read_config("[dependencies.a]\nurl = \"u\"\n[dependencies.b]\nsubpath = \"/abs\"\n");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().text(),
            "subpath must be relative, got absolute value: /abs (at `dependencies.b.subpath`, line 4, column 11)");
}

TEST(ProjectManifestWriteTest, EmptyManifestAndOmittedTables) {
  auto empty = read_config("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Config{});
  // The default comes from Config itself, and it is written out even though the manifest did not
  // give it.
  EXPECT_EQ(empty->settings.models_cache_ttl_hours, 24u);
  EXPECT_EQ(written(*empty), "[dependencies]\n\n[settings]\nmodels_cache_ttl_hours = 24\n");

  auto empties = read_config("[local-dependencies]\n[models]\n[agents]\n[skills]\n[settings]\n");
  ASSERT_TRUE(empties);
  EXPECT_EQ(written(*empties), "[dependencies]\n\n[settings]\nmodels_cache_ttl_hours = 24\n")
      << "empty maps other than dependencies are not written";
}

TEST(ProjectManifestWriteTest, MapsKeepFileOrderThroughReplace) {
  // The names are in reverse alphabetical order, so a map that sorted its keys would fail the
  // comparison below.
  auto config = read_config(
      "[dependencies.beta]\nurl = \"b\"\n[dependencies.alpha]\nurl = \"a\"\n"
      "[agents.zed]\nmodel = \"m\"\n[agents.abe]\n");
  ASSERT_TRUE(config);
  InstallDep replaced;
  replaced.url = "b2";
  // Replacing an entry keeps its place, so beta stays ahead of alpha; the new key gamma goes to
  // the end.
  config->dependencies.insert_or_assign("beta", replaced);
  InstallDep added;
  added.path = std::filesystem::path("../gamma");
  config->dependencies.insert_or_assign("gamma", added);
  // The order of the tables is fixed by the writer: settings come between dependencies and agents.
  // An agent without keys, like abe, still keeps its header, as the entry itself is data.
  EXPECT_EQ(written(*config),
            "[dependencies.beta]\nurl = \"b2\"\n\n[dependencies.alpha]\nurl = \"a\"\n\n[dependencies.gamma]\n"
            "path = \"../gamma\"\n\n[settings]\nmodels_cache_ttl_hours = 24\n\n[agents.zed]\nmodel = \"m\"\n"
            "\n[agents.abe]\n");
}

TEST(ProjectManifestWriteTest, HandWrittenManifestGoldenAndRoundTrip) {
  std::string input = test::read_file(std::filesystem::path(KIVO_FIXTURES_DIR) / "config/project_manifest_input.toml");
  auto config = read_config(input);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->dependencies.size(), 2u) << "the misspelt table is skipped";
  EXPECT_EQ(config->settings.targets, (Texts{"claude", ".codex"}));
  // The lookup returns a pointer that may be null, so it is asserted before the next line goes
  // through it.
  ASSERT_NE(config->models.find("fast"), nullptr);
  EXPECT_EQ(config->models.find("fast")->harness, "claude");
  ASSERT_NE(config->skills.find("writer"), nullptr);
  EXPECT_EQ(config->skills.find("writer")->tools.allowed, Texts{"Write"});

  std::string text = written(*config);
  test::expect_golden("config/project_manifest_written.toml", text);
  auto back = read_config(text);
  ASSERT_TRUE(back) << back.error().text();
  // Equality after rereading shows that the writer loses nothing Config holds. Comments or unknown
  // tables in the input are not covered by this, since they never reach Config.
  EXPECT_EQ(*back, *config);
  EXPECT_EQ(written(*back), text) << "a second rewrite changes nothing";
}

}  // namespace
}  // namespace kivo::config
