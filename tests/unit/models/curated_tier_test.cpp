/*
 * Tests the curated tiers, TOML files whose show and hide rules select models per harness. A file
 * is parsed into raw rules, these are compiled into checked ones, and the loader gathers the tiers
 * of the user, the project and the local override in that order. A missing file simply yields no
 * tier, while a file that exists but cannot be read or understood stops the load with its path in
 * the message. Since the location of the user's file depends on environment variables, the loader
 * tests set these before calling it.
 */
#include "models/curated_tier.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tier_rule_builder.hpp"
#include "tomlio/parse.hpp"
namespace kivo::models::curated_tier_test {

using test::ScopedEnv;
using test::TempDir;
using types::Harness;

// The text inside "config error: invalid config: {}", or a note when the
// error is of another kind.
std::string invalid_text(const AppError& error) {
  // Two layers must fit: the error has to hold a Config, and that in turn an Invalid. The get_if
  // calls give null rather than throwing, so a wrong kind shows up as readable text in the failed
  // comparison.
  const auto* config = error.get_if<AppError::Config>();
  if (config == nullptr) {
    return "not a config error: " + error.message();
  }
  const auto* invalid = std::get_if<ConfigError::Invalid>(&config->error.value);
  return invalid != nullptr ? invalid->message : "not invalid: " + error.message();
}

// Builds the expected form of a rule. An unset harness is what "*" compiles to, and an unset
// provider means the rule names none.
CompiledTierRule rule(std::optional<Harness> harness, std::string model, std::optional<std::string> provider = {}) {
  return test::compiled_rule(harness, std::move(model), std::move(provider));
}

TEST(TierRuleTest, CompilesHarnessModelAndProvider) {
  // Harness names are trimmed and matched without regard to case, while model and provider are
  // only trimmed. So "CLAUDE" becomes Harness::Claude and "  xai " becomes "xai".
  std::vector<RuleFile> rules = {
      {"*", "gpt-5*", std::nullopt},
      {"CLAUDE", "  claude-opus-4-1 ", std::nullopt},
      {" pi ", "grok-4", "  xai "},
  };
  Result<std::vector<CompiledTierRule>, std::string> compiled = compile_tier_rule(rules, "/t/curated.toml", "show");
  ASSERT_TRUE(compiled) << compiled.error();
  std::vector<CompiledTierRule> expected = {rule(std::nullopt, "gpt-5*"), rule(Harness::Claude, "claude-opus-4-1"),
                                            rule(Harness::Pi, "grok-4", "xai")};
  EXPECT_EQ(*compiled, expected);
  // The flag follows from the star in the model text; a model without one is an exact name.
  EXPECT_TRUE((*compiled)[0].is_glob);
  EXPECT_FALSE((*compiled)[1].is_glob);
}

TEST(TierRuleTest, FirstBadRuleNamesSectionAndPosition) {
  struct Case {
    std::vector<RuleFile> rules;
    std::string section;
    std::string message;
  };
  // Positions count from 1 within their section, and the message quotes the harness untrimmed. The
  // star must stand alone: " *" is refused although " pi " is accepted above. A model of spaces
  // only is empty after trimming, and an empty provider is an error rather than another way to
  // leave it out.
  const std::vector<Case> cases = {
      {{{"gemini", "m", std::nullopt}}, "show", "/t/c.toml: [[show]] #1 has unknown harness `gemini`"},
      {{{" *", "m", std::nullopt}}, "show", "/t/c.toml: [[show]] #1 has unknown harness ` *`"},
      {{{"codex", "a", std::nullopt}, {"codex", "b", std::nullopt}, {"codex", "   ", std::nullopt}},
       "hide",
       "/t/c.toml: [[hide]] #3 has an empty model"},
      {{{"codex", "a", ""}}, "hide", "/t/c.toml: [[hide]] #1 has an empty provider"},
      // Harness is judged first, then the model, then the provider.
      {{{"nope", " ", ""}}, "show", "/t/c.toml: [[show]] #1 has unknown harness `nope`"},
      {{{"pi", " ", ""}}, "show", "/t/c.toml: [[show]] #1 has an empty model"},
  };
  for (const Case& c : cases) {
    Result<std::vector<CompiledTierRule>, std::string> compiled = compile_tier_rule(c.rules, "/t/c.toml", c.section);
    ASSERT_FALSE(compiled) << c.message;
    EXPECT_EQ(compiled.error(), c.message);
  }
}

TEST(TierRuleTest, ReadsTablesAndThreeStringArrays) {
  // The array form takes harness, model and provider in that order and needs all three, whereas a
  // table may leave the provider out. Both forms may be mixed in one list.
  tomlio::TomlResult<tomlio::Value> doc = tomlio::parse(
      "show = [{ harness = \"pi\", model = \"m\" }, [\"codex\", \"gpt-5\", \"openai\"], { harness = \"*\", model = "
      "\"x\", provider = \"p\" }]\n");
  ASSERT_TRUE(doc) << doc.error().text();
  tomlio::TomlResult<std::vector<RuleFile>> rules = read_rule_file_seq(*doc->find("show"));
  ASSERT_TRUE(rules) << rules.error().text();
  std::vector<RuleFile> expected = {{"pi", "m", std::nullopt}, {"codex", "gpt-5", "openai"}, {"*", "x", "p"}};
  EXPECT_EQ(*rules, expected);
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty directory.
// The path returned by write is the one handed to read_tier_file, and loops write the same name
// again to replace the previous text.
class TierFileTest : public testing::Test {
 protected:
  std::filesystem::path write(std::string_view name, std::string_view text) {
    std::filesystem::path path = m_dir / name;
    test::write_file(path, text);
    return path;
  }

  TempDir m_dir;
};

TEST_F(TierFileTest, ReadsEveryKey) {
  // The plain keys have to come first, because in TOML a key after a [[show]] header belongs to
  // that table and no longer to the file.
  std::filesystem::path path = write("kivo.curated.toml",
                                     "inherit = false\n"
                                     "default = { hide = {} }\n"
                                     "[[show]]\nharness = \"claude\"\nmodel = \"claude-opus-4-1\"\n"
                                     "[[show]]\nharness = \"*\"\nmodel = \"gpt-*\"\nprovider = \"openai\"\n"
                                     "[[hide]]\nharness = \"cursor\"\nmodel = \"auto\"\n");
  Result<std::optional<CuratedTier>> tier = read_tier_file(path, TierScope::Project);
  ASSERT_TRUE(tier) << tier.error().message();
  ASSERT_TRUE(tier->has_value());
  // Two layers are removed here: the Result, then the optional that would be empty for a missing
  // file. Both were asserted above.
  const CuratedTier& t = **tier;
  EXPECT_EQ(t.path, path);
  EXPECT_EQ(t.scope, TierScope::Project);
  EXPECT_FALSE(t.inherit);
  EXPECT_EQ(t.default_action, DefaultAction::Hide);
  EXPECT_EQ(t.show, (std::vector<CompiledTierRule>{rule(Harness::Claude, "claude-opus-4-1"),
                                                   rule(std::nullopt, "gpt-*", "openai")}));
  EXPECT_EQ(t.hide, (std::vector<CompiledTierRule>{rule(Harness::Cursor, "auto")}));
}

TEST_F(TierFileTest, EmptyFileIsAnInheritingTierWithoutRules) {
  std::filesystem::path path = write("kivo.curated.local.toml", "");
  Result<std::optional<CuratedTier>> tier = read_tier_file(path, TierScope::Local);
  ASSERT_TRUE(tier) << tier.error().message();
  ASSERT_TRUE(tier->has_value());
  // Inheriting is the default. The action stays unset instead of falling back to show or hide, so
  // a tier that says nothing can be told apart from one that decides.
  EXPECT_TRUE((*tier)->inherit);
  EXPECT_FALSE((*tier)->default_action);
  EXPECT_TRUE((*tier)->show.empty());
  EXPECT_TRUE((*tier)->hide.empty());
}

TEST_F(TierFileTest, DefaultForms) {
  // The action may be a string or a table whose single key names it and whose value is an empty
  // table. The header [default.show] is just another spelling of that table.
  const std::vector<std::pair<std::string, DefaultAction>> cases = {
      {"default = \"show\"", DefaultAction::Show},
      {"default = \"hide\"", DefaultAction::Hide},
      {"default = { hide = {} }", DefaultAction::Hide},
      {"[default.show]", DefaultAction::Show},
  };
  for (const auto& [text, action] : cases) {
    std::filesystem::path path = write("kivo.curated.toml", text + "\n");
    Result<std::optional<CuratedTier>> tier = read_tier_file(path, TierScope::Project);
    ASSERT_TRUE(tier) << text << ": " << tier.error().message();
    ASSERT_TRUE(tier->has_value());
    EXPECT_EQ((*tier)->default_action, action) << text;
  }
}

TEST_F(TierFileTest, RefusesBadFilesWithPathAndReason) {
  struct Case {
    std::string text;
    std::string reason;  // after "{path}: "
  };
  // Lines and columns count from 1 and point at the offending item: in `default = "Show"` ten
  // characters come before the value, hence column 11. An unknown key is reported at the key
  // itself, a missing field at the start of its table. Errors found while compiling rules, such as
  // an unknown harness or an empty model, carry the section and rule number instead of a place in
  // the text.
  const std::vector<Case> cases = {
      {"[[show]]\nharness = \"claude\"\nmodels = \"x\"\n",
       "unknown field `models`, expected one of `harness`, `model`, `provider` (at `show[0].models`, line 3, column 1)"},
      {"colour = 1\n", "unknown field `colour`, expected one of `inherit`, `default`, `show`, `hide` (at `colour`, line 1, column 1)"},
      {"[[show]]\nharness = \"claude\"\n", "missing field `model` (at `show[0]`, line 1, column 1)"},
      {"default = \"Show\"\n", "unknown variant `Show`, expected `show` or `hide` (at `default`, line 1, column 11)"},
      {"default = {}\n", "wanted exactly 1 element, found 0 elements (at `default`, line 1, column 11)"},
      {"default = { show = {}, hide = {} }\n",
       "wanted exactly 1 element, more than 1 element (at `default`, line 1, column 11)"},
      {"default = 1\n", "wanted string or table (at `default`, line 1, column 11)"},
      {"default = { hide = { a = 1 } }\n", "expected empty table (at `default.hide`, line 1, column 20)"},
      {"default = { Hide = {} }\n", "unknown variant `Hide`, expected `show` or `hide` (at `default`, line 1, column 13)"},
      {"inherit = \"no\"\n", "invalid type: string \"no\", expected a boolean (at `inherit`, line 1, column 11)"},
      {"show = [1]\n", "invalid type: integer `1`, expected struct RuleFile (at `show[0]`, line 1, column 9)"},
      {"show = [[\"pi\", \"m\"]]\n",
       "invalid length 2, expected struct RuleFile with 3 elements (at `show[0]`, line 1, column 9)"},
      {"[[show]]\nharness = \" * \"\nmodel = \"m\"\n", "[[show]] #1 has unknown harness ` * `"},
      // Show entries are judged before any hide entry.
      {"[[hide]]\nharness = \"x\"\nmodel = \"m\"\n[[show]]\nharness = \"pi\"\nmodel = \"\"\n",
       "[[show]] #1 has an empty model"},
      {"[[show]]\nharness = \"pi\"\nmodel = \"m\"\n[[hide]]\nharness = \"pi\"\nmodel = \"a\"\n"
       "[[hide]]\nharness = \"gemini\"\nmodel = \"b\"\n",
       "[[hide]] #2 has unknown harness `gemini`"},
  };
  for (const Case& c : cases) {
    std::filesystem::path path = write("kivo.curated.toml", c.text);
    Result<std::optional<CuratedTier>> tier = read_tier_file(path, TierScope::Project);
    ASSERT_FALSE(tier) << c.text;
    // The whole message is compared, not just its start, so a change in wording or position shows
    // up here.
    EXPECT_EQ(invalid_text(tier.error()), path.string() + ": " + c.reason) << c.text;
  }
}

TEST_F(TierFileTest, ParseErrorOrTextNotUtf8NamesThePath) {
  // The first text stops inside an array; the second is complete TOML except for a byte that UTF-8
  // does not allow. Only the path prefix is fixed, since the rest depends on which step refused
  // the text.
  for (std::string_view text : {"show = [\n", "default = \"\xff\"\n"}) {
    std::filesystem::path path = write("kivo.curated.toml", text);
    Result<std::optional<CuratedTier>> tier = read_tier_file(path, TierScope::Project);
    ASSERT_FALSE(tier) << text;
    EXPECT_EQ(invalid_text(tier.error()).rfind(path.string() + ": ", 0), 0u) << invalid_text(tier.error());
  }
}

TEST_F(TierFileTest, MissingFileIsNoTierAndFolderIsAnError) {
  // Success with an empty optional means there is no such tier. That differs from an empty file,
  // which does produce a tier.
  Result<std::optional<CuratedTier>> missing = read_tier_file(m_dir / "absent.toml", TierScope::User);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  std::filesystem::create_directory(m_dir / "kivo.curated.toml");
  Result<std::optional<CuratedTier>> folder = read_tier_file(m_dir / "kivo.curated.toml", TierScope::Project);
  ASSERT_FALSE(folder);
  // The expected reason is taken from the standard library's own error text, so the test does not
  // depend on the wording used by the system.
  EXPECT_EQ(invalid_text(folder.error()), (m_dir / "kivo.curated.toml").string() + ": " +
                                              std::make_error_code(std::errc::is_a_directory).message());
}

TEST_F(TierFileTest, DanglingLinkExistsAndFailsToRead) {
  // The link exists although its target does not, so it must not be skipped like a missing file.
  // The message names the link both times and never the target.
  std::filesystem::create_symlink(m_dir / "nowhere.toml", m_dir / "kivo.curated.toml");
  Result<std::optional<CuratedTier>> tier = read_tier_file(m_dir / "kivo.curated.toml", TierScope::Project);
  ASSERT_FALSE(tier);
  const std::string path = (m_dir / "kivo.curated.toml").string();
  EXPECT_EQ(invalid_text(tier.error()), path + ": broken symlink: " + path);
}

TEST_F(TierFileTest, FifoIsRefusedWithoutBlocking) {
  const std::filesystem::path path = m_dir / "kivo.curated.toml";
  // With no writer on the other end, an ordinary blocking open would never return. The mode 0600
  // lets the owner open it, so the refusal has to come from the kind of file and not from its
  // permissions.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Result<std::optional<CuratedTier>> tier = read_tier_file(path, TierScope::Project);
  ASSERT_FALSE(tier);
  EXPECT_EQ(invalid_text(tier.error()).rfind(path.string() + ": ", 0), 0u) << invalid_text(tier.error());
}

TEST_F(TierFileTest, LinkedFileIsReadThroughTheLink) {
  // The returned path is not needed, because the test reads through the link and only the content
  // behind it matters.
  write("real.toml", "default = \"hide\"\n");
  std::filesystem::create_symlink(m_dir / "real.toml", m_dir / "kivo.curated.toml");
  Result<std::optional<CuratedTier>> tier = read_tier_file(m_dir / "kivo.curated.toml", TierScope::Project);
  ASSERT_TRUE(tier) << tier.error().message();
  ASSERT_TRUE(tier->has_value());
  EXPECT_EQ((*tier)->default_action, DefaultAction::Hide);
}

// Only names the two folders and creates neither, so each test decides what exists. Keeping them
// side by side in one temporary directory separates the user's file from the project's files.
class CuratedTiersLoadTest : public testing::Test {
 protected:
  std::filesystem::path project() const { return m_dir / "project"; }
  std::filesystem::path config() const { return m_dir / "config"; }

  TempDir m_dir;
};

// Reduces the tiers to their scopes, so a single comparison checks both which ones were loaded and
// in what order.
std::vector<TierScope> scopes(const std::vector<CuratedTier>& tiers) {
  std::vector<TierScope> out;
  for (const CuratedTier& tier : tiers) {
    out.push_back(tier.scope);
  }
  return out;
}

TEST_F(CuratedTiersLoadTest, LoadsTheTiersThatExistInOrder) {
  // Pointing the variable into the temporary directory keeps a real user configuration on the
  // machine out of the result. The folder itself does not exist for the first two loads, and that
  // is no error.
  ScopedEnv config_dir("KIVO_CONFIG_DIR", config().string());
  std::filesystem::create_directories(project());
  Result<std::vector<CuratedTier>> none = load_curated_tiers(project());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  test::write_file(project() / "kivo.curated.local.toml", "");
  Result<std::vector<CuratedTier>> local = load_curated_tiers(project());
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(scopes(*local), std::vector<TierScope>{TierScope::Local});

  // The local file already exists when these two are written, yet the result runs User, Project,
  // Local, so the order comes from the scope and not from when a file was made.
  test::write_file(config() / "curated.toml", "");
  test::write_file(project() / "kivo.curated.toml", "");
  Result<std::vector<CuratedTier>> all = load_curated_tiers(project());
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(scopes(*all), (std::vector<TierScope>{TierScope::User, TierScope::Project, TierScope::Local}));
  EXPECT_EQ((*all)[0].path, config() / "curated.toml");
  EXPECT_EQ((*all)[1].path, project() / "kivo.curated.toml");
  EXPECT_EQ((*all)[2].path, project() / "kivo.curated.local.toml");
}

TEST_F(CuratedTiersLoadTest, MalformedUserFileFailsBeforeTheOthers) {
  ScopedEnv config_dir("KIVO_CONFIG_DIR", config().string());
  // Both this file and the project's are malformed, each with a different key. The error must name
  // "oops", which shows that the user's file is read first and that loading ends at the first
  // failure instead of returning the valid local tier.
  test::write_file(config() / "curated.toml", "oops = 1\n");
  test::write_file(project() / "kivo.curated.toml", "bad = 2\n");
  test::write_file(project() / "kivo.curated.local.toml", "");
  Result<std::vector<CuratedTier>> tiers = load_curated_tiers(project());
  ASSERT_FALSE(tiers);
  EXPECT_EQ(invalid_text(tiers.error()).rfind((config() / "curated.toml").string() + ": unknown field `oops`", 0), 0u)
      << invalid_text(tiers.error());
  EXPECT_EQ(tiers.error().message().rfind("config error: invalid config: ", 0), 0u);
}

TEST_F(CuratedTiersLoadTest, ConfigDirWithoutFileSkipsTheRoamingFolder) {
  // The roaming folder holds a bad file that must not be looked at.
  ScopedEnv xdg("XDG_CONFIG_HOME", (m_dir / "xdg").string());
  test::write_file(m_dir / "xdg" / "kivo" / "curated.toml", "bad = 1\n");
  // The folder exists but holds no curated.toml. The variable still decides alone: a fallback to
  // XDG_CONFIG_HOME would hit the bad file and turn this success into an error.
  std::filesystem::create_directories(config());
  ScopedEnv config_dir("KIVO_CONFIG_DIR", config().string());
  Result<std::vector<CuratedTier>> tiers = load_curated_tiers(project());
  ASSERT_TRUE(tiers) << tiers.error().message();
  EXPECT_TRUE(tiers->empty());
}

TEST_F(CuratedTiersLoadTest, EmptyConfigDirMeansTheCurrentDirectory) {
  // The roaming folder holds a bad file that must not be looked at.
  ScopedEnv xdg("XDG_CONFIG_HOME", (m_dir / "xdg").string());
  test::write_file(m_dir / "xdg" / "kivo" / "curated.toml", "bad = 1\n");
  // Set but empty is not the same as unset. The path is then built from an empty folder name,
  // which leaves the relative "curated.toml".
  ScopedEnv config_dir("KIVO_CONFIG_DIR", "");
  const std::filesystem::path cwd = m_dir / "cwd";
  test::write_file(cwd / "curated.toml", "default = \"hide\"\n");
  // The current directory belongs to the whole process. It is put back before the first assertion,
  // because a failing ASSERT returns from the test at once and would leave later tests running
  // inside a temporary directory.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  Result<std::vector<CuratedTier>> tiers = load_curated_tiers(project());
  std::filesystem::current_path(before);
  ASSERT_TRUE(tiers) << tiers.error().message();
  ASSERT_EQ(scopes(*tiers), std::vector<TierScope>{TierScope::User});
  // The path stays relative as built; it is not turned into an absolute one.
  EXPECT_EQ((*tiers)[0].path, std::filesystem::path("curated.toml"));
  EXPECT_EQ((*tiers)[0].default_action, DefaultAction::Hide);
}

TEST_F(CuratedTiersLoadTest, UnsetConfigDirUsesTheRoamingFolder) {
  // Passing nullopt removes the variable, which is the one condition here under which the XDG
  // folder is consulted. The file is then looked for in its kivo subfolder.
  ScopedEnv config_dir("KIVO_CONFIG_DIR", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", (m_dir / "xdg").string());
  test::write_file(m_dir / "xdg" / "kivo" / "curated.toml", "default = \"show\"\n");
  Result<std::vector<CuratedTier>> tiers = load_curated_tiers(project());
  ASSERT_TRUE(tiers) << tiers.error().message();
  ASSERT_EQ(scopes(*tiers), std::vector<TierScope>{TierScope::User});
  EXPECT_EQ((*tiers)[0].path, m_dir / "xdg" / "kivo" / "curated.toml");
}

TEST_F(CuratedTiersLoadTest, NoConfigFolderAtAllFails) {
  ScopedEnv config_dir("KIVO_CONFIG_DIR", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  // By the XDG convention an unset XDG_CONFIG_HOME falls back to a folder under HOME, so HOME has
  // to be removed as well before no location is left. The load then fails as a whole instead of
  // leaving out the user tier, and the message names the variable that resolves it.
  ScopedEnv home("HOME", std::nullopt);
  Result<std::vector<CuratedTier>> tiers = load_curated_tiers(project());
  ASSERT_FALSE(tiers);
  EXPECT_EQ(invalid_text(tiers.error()), "cannot determine config directory; set KIVO_CONFIG_DIR");
}

}  // namespace kivo::models::curated_tier_test
