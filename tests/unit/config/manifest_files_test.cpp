/*
 * Checks loading, merging, saving and restoring of the project and local manifests against real
 * files in temporary directories. Loading covers the kind of each error, the refusal of removed or
 * unusable values, and the completion of URLs; the merge tests show how local entries override
 * project ones. Saving rewrites a file in canonical form, reports what that drops and returns the
 * old content, which restore_manifest can put back. The last tests need no files: they compare
 * records for the roundtrip check and resolve a config in memory.
 */
#include "config/manifest_files.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/golden.hpp"
#include "support/temp_dir.hpp"
#include "tomlio/parse.hpp"

namespace kivo::config {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using Texts = std::vector<std::string>;

// Sets the URL directly, so it does not pass through the completion that load_config applies.
InstallDep url_dep(std::string url) {
  InstallDep dep;
  dep.url = std::move(url);
  return dep;
}

InstallDep path_dep(std::filesystem::path path) {
  InstallDep dep;
  dep.path = std::move(path);
  return dep;
}

// Turns success into "ok", so a single comparison covers both outcomes and prints the error if
// there is one.
std::string error_text(const Result<Config>& result) { return result ? "ok" : result.error().message(); }

// Returns null for errors of other kinds. The pointer refers into `error`, so the result that
// holds it has to stay alive while it is used.
const ConfigError* config_error_of(const AppError& error) {
  const auto* config = error.get_if<AppError::Config>();
  return config != nullptr ? &config->error : nullptr;
}

// Every entry of `dir`, for checking that nothing was left behind.
Texts entries(const std::filesystem::path& dir) {
  Texts names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in an unspecified order, so they are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The steps build on one directory, from empty to holding both names. A missing kivo.toml is an
// error, also for the combined load, while a missing kivo.local.toml simply gives an empty record.
TEST(ManifestLoadTest, ReadFailuresAndTheirKinds) {
  TempDir dir;
  Result<Config> missing = load_config(dir.path());
  EXPECT_EQ(error_text(missing), "config error: config file not found: " + (dir / "kivo.toml").string());
  Result<LocalConfig> no_local = load_local_config(dir.path());
  ASSERT_TRUE(no_local);
  EXPECT_EQ(*no_local, LocalConfig{});
  Result<ProjectConfig> no_project = load_project_config(dir.path());
  ASSERT_FALSE(no_project);
  EXPECT_NE(std::get_if<ConfigError::NotFound>(&config_error_of(no_project.error())->value), nullptr);

  // The byte 0xff cannot occur in UTF-8. It is reported as an Io error with illegal_byte_sequence,
  // not as a parse error.
  write_file(dir / "kivo.toml", "name = \"\xff\"\n");
  Result<Config> bad_bytes = load_config(dir.path());
  ASSERT_FALSE(bad_bytes);
  const auto* io = std::get_if<ConfigError::Io>(&config_error_of(bad_bytes.error())->value);
  ASSERT_NE(io, nullptr) << bad_bytes.error().message();
  EXPECT_EQ(io->error, std::errc::illegal_byte_sequence);

  // A directory in place of the local manifest exists but cannot be read as a file, so it must not
  // pass for a missing one.
  std::filesystem::create_directories(dir / "kivo.local.toml");
  Result<LocalConfig> local_dir = load_local_config(dir.path());
  ASSERT_FALSE(local_dir);
  EXPECT_NE(std::get_if<ConfigError::Io>(&config_error_of(local_dir.error())->value), nullptr);
}

TEST(ManifestLoadTest, ParseErrorsOfBothManifests) {
  struct Case {
    const char* file;
    const char* toml;
    std::string message;
  };
  // Unknown keys in `[settings]` are refused only in the local manifest;
  // SavedManifestMatchesItsGoldenAndReadsBack loads a kivo.toml with one. The duplicate `x` fails
  // even though `x` is an unknown key, because TOML itself forbids defining a key twice.
  const Case cases[] = {
      {"kivo.toml", "[settings\n", "config error: parse error: "},
      {"kivo.toml", "[settings]\ntargets = \"claude\"\n",
       "config error: parse error: invalid type: string \"claude\", expected a sequence"},
      {"kivo.toml", "[package]\nname = \"x\"\n", "config error: parse error: missing field `version`"},
      {"kivo.local.toml", "[settings]\ncolour = \"blue\"\n", "config error: parse error: unknown field `colour`"},
      {"kivo.local.toml", "x = 1\nx = 2\n", "config error: parse error: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // kivo.toml has to exist, or the load would stop with NotFound before a local case had its
    // say. For the project cases the next line overwrites it.
    write_file(dir / "kivo.toml", "");
    write_file(dir / c.file, c.toml);
    Result<ProjectConfig> loaded = load_project_config(dir.path());
    ASSERT_FALSE(loaded) << c.toml;
    // Only the start is compared, because the position and, for syntax errors, the parser's own
    // words follow.
    EXPECT_TRUE(loaded.error().message().starts_with(c.message)) << loaded.error().message();
    EXPECT_NE(std::get_if<ConfigError::Parse>(&config_error_of(loaded.error())->value), nullptr) << c.toml;
  }
}

// A NUL inside a name every system call would cut short: the text would
// name another folder than the one written.
TEST(ManifestLoadTest, NulInTargetsDependencyNamesAndPathsIsRefused) {
  // The message shows the NUL as a visible backslash and zero, so the printed text is not cut
  // short.
  const std::string nul_path = "config error: parse error: invalid value: string \"a\\0b\", expected a path without NUL characters";
  struct Case {
    const char* file;
    const char* toml;
    std::string message;
  };
  const Case cases[] = {
      {"kivo.toml", "[settings]\ntargets = [\"claude\", \"a\\u0000b\"]\n",
       nul_path + " (at `settings.targets[1]`, line 2, column 22)"},
      {"kivo.toml", "[settings]\nmanaged_root = \"a\\u0000b\"\n", nul_path + " (at `settings.managed_root`, line 2, column 16)"},
      {"kivo.local.toml", "[settings]\ntargets = [\"a\\u0000b\"]\n", nul_path + " (at `settings.targets[0]`, line 2, column 12)"},
      {"kivo.toml", "[dependencies]\n\"a\\u0000b\" = { path = \"x\" }\n",
       "config error: parse error: dependency name \"a\\0b\" holds a NUL character (at `dependencies`, line 2, column 1)"},
      {"kivo.toml", "[dependencies]\nx = { path = \"a\\u0000b\" }\n",
       nul_path + " (at `dependencies.x.path`, line 2, column 14)"},
      {"kivo.toml", "[dependencies]\nx = { url = \"https://h/o/r\", subpath = \"a\\u0000b\" }\n",
       nul_path + " (at `dependencies.x.subpath`, line 2, column 40)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "kivo.toml", "");
    write_file(dir / c.file, c.toml);
    Result<ProjectConfig> loaded = load_project_config(dir.path());
    ASSERT_FALSE(loaded) << c.toml;
    EXPECT_EQ(loaded.error().message(), c.message) << c.toml;
  }
}

// The old setting is refused with suggested replacement rules built from its own values. The
// general hint takes their place when no value can be translated.
TEST(ManifestLoadTest, RemovedVisibilityTableIsRefusedWithItsMigration) {
  const std::string hint = "  Translate include to [[show]], exclude to [[hide]], and providers to [[show]].";
  struct Case {
    const char* visibility;  // the value of settings.model_visibility
    std::string migration;
  };
  // One slash with text on both sides splits into provider and model, unless the provider is `*`.
  // Two slashes select the opencode harness and keep the whole text as the model, even for `a//`.
  // Anything else becomes a model as it stands. Items that are not strings are skipped, and so is
  // an `include` that is not an array. The lines come as include, exclude, providers, whatever the
  // order in the file, and quotes inside values are escaped.
  const Case cases[] = {
      {"\"plain\"", hint},
      {"{}", hint},
      {"{ include = [1, true] }", hint},
      {"{ include = \"anthropic/x\" }", hint},
      {"{ include = [\"anthropic/claude-sonnet\", \"*/any\", \"/m\", \"p/\", \"gpt-5\", 7, \"a/b/c\"] }",
       "  include = \"anthropic/claude-sonnet\" → [[show]] harness=\"*\" provider=\"anthropic\" "
       "model=\"claude-sonnet\"\n"
       "  include = \"*/any\" → [[show]] harness=\"*\" model=\"*/any\"\n"
       "  include = \"/m\" → [[show]] harness=\"*\" model=\"/m\"\n"
       "  include = \"p/\" → [[show]] harness=\"*\" model=\"p/\"\n"
       "  include = \"gpt-5\" → [[show]] harness=\"*\" model=\"gpt-5\"\n"
       "  include = \"a/b/c\" → [[show]] harness=\"opencode\" model=\"a/b/c\""},
      {"{ providers = [\"xai\"], exclude = [\"open\\\"ai/o1\"], include = [\"a//\"] }",
       "  include = \"a//\" → [[show]] harness=\"opencode\" model=\"a//\"\n"
       "  exclude = \"open\\\"ai/o1\" → [[hide]] harness=\"*\" provider=\"open\\\"ai\" model=\"o1\"\n"
       "  providers = \"xai\" → [[show]] harness=\"*\" provider=\"xai\" model=\"*\""},
  };
  // Both manifests have to give the same message, apart from the path they name.
  for (const char* file : {"kivo.toml", "kivo.local.toml"}) {
    for (const Case& c : cases) {
      TempDir dir;
      write_file(dir / "kivo.toml", "");
      write_file(dir / file, std::string("[settings]\nmodel_visibility = ") + c.visibility + "\n");
      Result<ProjectConfig> loaded = load_project_config(dir.path());
      ASSERT_FALSE(loaded) << c.visibility;
      EXPECT_EQ(loaded.error().message(),
                "config error: invalid config: " + (dir / file).string() +
                    ": [settings.model_visibility] was removed. Move these display rules to kivo.curated.toml (or "
                    "kivo.curated.local.toml for local overrides); review harness×model semantics before applying. "
                    "Kivo will not write the new file:\n" +
                    c.migration);
      // One file when the case itself is kivo.toml, which replaced the empty one, and two when it
      // is the local manifest beside it.
      EXPECT_EQ(entries(dir.path()).size(), std::string(file) == "kivo.toml" ? 1u : 2u) << "nothing is written";
    }
  }
  // Only the settings table is looked at.
  TempDir dir;
  write_file(dir / "kivo.toml", "model_visibility = 1\n[models.model_visibility]\nmodel = \"m\"\n");
  EXPECT_EQ(error_text(load_config(dir.path())), "ok");
}

// Completion happens in load_config; the entry reader alone keeps the URL as written.
TEST(ManifestLoadTest, SchemeLessDottedUrlsGainHttps) {
  struct Case {
    std::string url;
    std::string loaded;
  };
  const Case cases[] = {
      {"example.com/acme/repo", "https://example.com/acme/repo"},
      {"gitlab.example.org/group/sub/repo.git", "https://gitlab.example.org/group/sub/repo.git"},
      {"acme/repo", "acme/repo"},
      {"git@example.com:acme/repo.git", "git@example.com:acme/repo.git"},
      {"ssh://example.com/acme/repo", "ssh://example.com/acme/repo"},
      {"file:///srv/repo.git", "file:///srv/repo.git"},
      {"example.com", "example.com"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The same URL goes into both dependency tables, since each has to be completed. Entry `c` has
    // a dotted path and no URL, and must not gain one.
    write_file(dir / "kivo.toml", "[dependencies.a]\nurl = \"" + c.url + "\"\n[local-dependencies.b]\nurl = \"" +
                                      c.url + "\"\n[dependencies.c]\npath = \"p.d/x\"\n");
    Result<Config> config = load_config(dir.path());
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->dependencies.find("a")->url, c.loaded);
    EXPECT_EQ(config->local_dependencies.find("b")->url, c.loaded);
    EXPECT_FALSE(config->dependencies.find("c")->url);
  }
  // The local manifest's own texts stay as written.
  TempDir dir;
  write_file(dir / "kivo.local.toml", "[overrides.a]\npath = \"example.com/x\"\n");
  EXPECT_EQ(load_local_config(dir.path())->overrides.find("a")->path, "example.com/x");
}

TEST(ManifestLoadTest, ProjectConfigMergesAndRemembersTheTargetSource) {
  TempDir dir;
  write_file(dir / "kivo.toml", R"(
[settings]
managed_root = ".claude"
default_harness = "claude"
[models.fast]
model = "project-fast"
[models.deep]
model = "project-deep"
[agents.a]
model = "fast"
[agents.b]
model = "deep"
)");
  Result<ProjectConfig> project_only = load_project_config(dir.path());
  ASSERT_TRUE(project_only) << project_only.error().message();
  // With no `targets` in either file, managed_root decides, and the source records the field, the
  // manifest and its path.
  EXPECT_EQ(project_only->target_source,
            (TargetSource{TargetSourceField::ManagedRoot, TargetSourceOrigin::Project, dir / "kivo.toml"}));
  EXPECT_EQ(project_only->local, LocalConfig{});

  // The local file sets `targets`, repeats `fast` and `a`, and adds `extra` and `c`, so each kind
  // of merge occurs once.
  write_file(dir / "kivo.local.toml", R"(
[settings]
targets = ["codex"]
[models.extra]
model = "local-extra"
[models.fast]
model = "local-fast"
[agents.c]
[agents.a]
effort = "low"
)");
  Result<ProjectConfig> both = load_project_config(dir.path());
  ASSERT_TRUE(both) << both.error().message();
  // The local `targets` now takes over from the project's managed_root.
  EXPECT_EQ(both->target_source,
            (TargetSource{TargetSourceField::Targets, TargetSourceOrigin::Local, dir / "kivo.local.toml"}));
  EXPECT_EQ(both->settings.targets, Texts{"codex"});
  // Settings merge field by field: the local file does not set default_harness, so the project's
  // value remains.
  EXPECT_EQ(both->settings.default_harness, "claude");
  Texts aliases;
  for (const auto& [name, alias] : both->models) {
    aliases.push_back(name + "=" + std::get<models::AliasSpec::Pinned>(alias.spec.value).model);
  }
  // An overridden alias keeps its place in the project's order, and new local ones follow at the
  // end.
  EXPECT_EQ(aliases, (Texts{"fast=local-fast", "deep=project-deep", "extra=local-extra"}));
  Texts agents;
  for (const auto& [name, overlay] : both->agents) {
    // A dash marks an unset field. Agent `a` had model `fast` in the project, yet reads `-/low`,
    // because its fields are not merged.
    agents.push_back(name + "=" + overlay.model.value_or("-") + "/" + overlay.effort.value_or("-"));
  }
  EXPECT_EQ(agents, (Texts{"a=-/low", "b=deep/-", "c=-/-"})) << "a local entry replaces the project's whole";
  // The records themselves stay as read.
  EXPECT_EQ(both->config.models.size(), 2u);
  EXPECT_EQ(both->local.models.size(), 2u);

  // With both files emptied nothing chooses a target, so the source goes back to its default.
  write_file(dir / "kivo.toml", "");
  write_file(dir / "kivo.local.toml", "");
  EXPECT_EQ(load_project_config(dir.path())->target_source, TargetSource{});
}

TEST(ManifestSaveTest, SavedManifestMatchesItsGoldenAndReadsBack) {
  TempDir dir;
  // Works on a copy, since saving overwrites the file and the fixture must stay unchanged.
  std::filesystem::copy_file(std::filesystem::path(KIVO_FIXTURES_DIR) / "config/save/kivo.toml", dir / "kivo.toml");
  const std::string original = read_file(dir / "kivo.toml");
  Result<Config> loaded = load_config(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  Diagnostics diagnostics;
  // The returned value holds the path and the former bytes, which is all that restore_manifest
  // needs later.
  Result<ReplacedManifest> replaced = save_config(dir.path(), *loaded, diagnostics);
  ASSERT_TRUE(replaced) << "a loaded manifest saves";
  EXPECT_EQ(replaced->path, dir / "kivo.toml");
  EXPECT_EQ(replaced->bytes, original);
  std::string saved = read_file(dir / "kivo.toml");
  test::expect_golden("config/save/saved.toml", saved);
  // Neither the unknown key nor any comment may survive the rewrite; the warning below has to
  // account for both.
  EXPECT_EQ(saved.find("colour"), std::string::npos);
  EXPECT_EQ(saved.find('#'), std::string::npos);
  // What went is told once.
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].code, "manifest-rewrite");
  EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Warning);
  EXPECT_EQ(diagnostics[0].message,
            "kivo.toml is rewritten in canonical form, which drops 3 comment lines and unknown key `settings.colour`");

  // Compares the records, not the texts, to show that the canonical form loses nothing the reader
  // keeps.
  Result<Config> again = load_config(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *loaded);
  // Saving what was read back gives the same bytes, and loses nothing.
  ASSERT_TRUE(save_config(dir.path(), *again, diagnostics));
  EXPECT_EQ(read_file(dir / "kivo.toml"), saved);
  // The same list was passed to both saves, so a count of one means that the second save added no
  // warning.
  EXPECT_EQ(diagnostics.size(), 1U);

  // Put back, the file is the user's again.
  ASSERT_TRUE(restore_manifest(*replaced));
  // `replaced` comes from the first save, so this goes back past both saves to the user's own
  // bytes.
  EXPECT_EQ(read_file(dir / "kivo.toml"), original);
  EXPECT_EQ(entries(dir.path()), Texts{"kivo.toml"}) << "no temporary file is left";
}

// A model-policy override read from table headers is written back inline;
// the depth limit of the reader keeps every override that loads savable.
TEST(ManifestSaveTest, ModelPolicyOverridesThatLoadCanBeSaved) {
  // Builds a policy whose override is nested `levels` tables deep, using one long header.
  auto manifest = [](std::size_t levels) {
    std::string header = "settings.model-policies.override";
    for (std::size_t i = 0; i < levels; ++i) {
      header += ".a";
    }
    return "[[settings.model-policies]]\nmatch = { model = \"m\" }\n\n[" + header + "]\nx = 1\n";
  };
  TempDir dir;
  // settings, the array, its element and `override` take four levels.
  write_file(dir / "kivo.toml", manifest(tomlio::k_max_depth - 4));
  Result<Config> deepest = load_config(dir.path());
  ASSERT_TRUE(deepest) << deepest.error().message();
  Diagnostics diagnostics;
  // The load above succeeded, so saving must too, even though the override is now written as
  // nested inline tables.
  ASSERT_TRUE(save_config(dir.path(), *deepest, diagnostics)) << read_file(dir / "kivo.toml");
  Result<Config> again = load_config(dir.path());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *deepest);

  // One level more makes 65, and the reader refuses it, so such a record never gets as far as a
  // save.
  write_file(dir / "kivo.toml", manifest(tomlio::k_max_depth - 3));
  Result<Config> deeper = load_config(dir.path());
  ASSERT_FALSE(deeper);
  EXPECT_NE(deeper.error().message().find("config error: parse error: nesting deeper than 64 levels"), std::string::npos)
      << deeper.error().message();
}

TEST(ManifestSaveTest, MissingFileIsCreated) {
  TempDir dir;
  Config config;
  config.dependencies.insert_or_assign("a", url_dep("acme/a"));
  Diagnostics diagnostics;
  // The folder `new` does not exist yet; saving creates it along with the file.
  Result<ReplacedManifest> replaced = save_config(dir / "new", config, diagnostics);
  ASSERT_TRUE(replaced);
  // nullopt means that there was no file, which differs from an empty one: restoring then deletes
  // the new file instead of writing an empty one.
  EXPECT_EQ(replaced->bytes, std::nullopt);
  // The cache lifetime is written although the test did not set it, since a default Config already
  // holds 24.
  EXPECT_EQ(read_file(dir / "new/kivo.toml"),
            "[dependencies.a]\nurl = \"acme/a\"\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
  EXPECT_EQ(load_config(dir / "new")->dependencies.find("a")->url, "acme/a");
  EXPECT_TRUE(diagnostics.empty());
  // Put back, there is no file again.
  ASSERT_TRUE(restore_manifest(*replaced));
  EXPECT_FALSE(std::filesystem::exists(dir / "new/kivo.toml"));
}

// An override the TOML writer cannot hold (a null).
ModelPolicyRule unwritable_rule() {
  ModelPolicyRule rule;
  rule.match_value = "m";
  // TOML has no null value, so serializing this rule must fail. That gives a dependable way to
  // make a save fail.
  rule.override.set("effort", yamlio::Value(yamlio::Null{}));
  return rule;
}

// Serialization fails before either file is touched, so both must keep their exact bytes, comment
// included.
TEST(ManifestSaveTest, RefusedSavesLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string original = "# keep me\n[dependencies]\n";
  write_file(dir / "kivo.toml", original);
  write_file(dir / "kivo.local.toml", original);

  Config config;
  config.settings.model_policies.push_back(unwritable_rule());
  Diagnostics diagnostics;
  Result<ReplacedManifest> refused = save_config(dir.path(), config, diagnostics);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("config error: invalid config: failed to serialize config: "))
      << refused.error().message();

  LocalConfig local;
  // Local settings hold the policies as an optional list, so the whole vector is assigned instead
  // of appending to it.
  local.settings.model_policies = std::vector<ModelPolicyRule>{unwritable_rule()};
  Result<ReplacedManifest> refused_local = save_local_config(dir.path(), local, diagnostics);
  ASSERT_FALSE(refused_local);
  EXPECT_TRUE(
      refused_local.error().message().starts_with("config error: invalid config: failed to serialize local config: "))
      << refused_local.error().message();

  EXPECT_EQ(read_file(dir / "kivo.toml"), original);
  EXPECT_EQ(read_file(dir / "kivo.local.toml"), original);
  // Also shows that a refused save leaves no temporary file behind.
  EXPECT_EQ(entries(dir.path()), (Texts{"kivo.local.toml", "kivo.toml"}));
  EXPECT_TRUE(diagnostics.empty()) << "a refused save drops nothing";
}

// The given record replaces the file completely: what the old file held is not merged in, only
// reported as dropped.
TEST(ManifestSaveTest, LocalManifestIsWrittenWhole) {
  TempDir dir;
  write_file(dir / "kivo.local.toml", "# gone after the save\nunknown = 1\n");
  LocalConfig local;
  // Inserted as `b` then `a`, and written in that order, not sorted.
  local.overrides.insert_or_assign("b", OverrideEntry{"../b"});
  local.overrides.insert_or_assign("a", OverrideEntry{"/abs/a"});
  local.settings.harness_order = Texts{"codex", "claude"};
  Diagnostics diagnostics;
  ASSERT_TRUE(save_local_config(dir.path(), local, diagnostics));
  EXPECT_EQ(read_file(dir / "kivo.local.toml"),
            "[overrides.b]\npath = \"../b\"\n\n[overrides.a]\npath = \"/abs/a\"\n\n"
            "[settings]\nharness_order = [\n    \"codex\",\n    \"claude\",\n]\n");
  EXPECT_EQ(*load_local_config(dir.path()), local);
  // The old file had one comment and one unknown key, and both appear in a single warning.
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].message,
            "kivo.local.toml is rewritten in canonical form, which drops 1 comment line and unknown key `unknown`");
}

// Every place the reader passes over is named as the user wrote it; a '#'
// in a string is no comment.
TEST(ManifestSaveTest, TheWarningNamesWhatTheRewriteDrops) {
  struct Case {
    std::string text;
    std::string dropped;  // after "which drops ", empty for no warning
  };
  // The parts come in a fixed order: comments, keys, then tables. A table with keys of its own is
  // named once and covers its subtables, so `[tool]` hides `[tool.myorg]`; where only subtables
  // were written, each is named. Array elements carry their index, arrays of tables keep double
  // brackets, and a key that needs quotes keeps them. A comment after a value counts as a comment
  // line.
  const std::vector<Case> cases = {
      {"[dependencies]\n", ""},
      {"[dependencies.a]\nurl = \"acme/a#b\" # pinned\nnote = 'x # y'\n",
       "1 comment line and unknown key `dependencies.a.note`"},
      {"[dependencies]\n\n[tool.myorg]\nx = 1\n\n[tool.other]\ny = 2\n",
       "unknown tables `[tool.myorg]`, `[tool.other]`"},
      {"top = 1\n[tool]\nname = \"t\"\n[tool.myorg]\nx = 1\n", "unknown key `top` and unknown table `[tool]`"},
      {"[package]\nname = \"p\"\nversion = \"1.0.0\"\nhomepage = \"\"\"\n# not a comment\n\"\"\"\n",
       "unknown key `package.homepage`"},
      {"[[settings.model-policies]]\nmatch = { model = \"m\" }\nwhy = \"cheap\"\n\n[[extra]]\na = 1\n",
       "unknown key `settings.model-policies[0].why` and unknown table `[[extra]]`"},
      {"[agents.x]\nmodel = \"m\"\n\"odd key\" = 1\n", "unknown key `agents.x.\"odd key\"`"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "kivo.toml", c.text);
    Result<Config> loaded = load_config(dir.path());
    ASSERT_TRUE(loaded) << c.text << loaded.error().message();
    Diagnostics diagnostics;
    // Saves exactly what was loaded, so the loss comes from what the reader passed over, not from
    // an edit to the record.
    ASSERT_TRUE(save_config(dir.path(), *loaded, diagnostics)) << c.text;
    // Nothing was passed over, so there must be no diagnostic at all.
    if (c.dropped.empty()) {
      EXPECT_TRUE(diagnostics.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(diagnostics.size(), 1U) << c.text;
    EXPECT_EQ(diagnostics[0].message, "kivo.toml is rewritten in canonical form, which drops " + c.dropped) << c.text;
  }
}

// Each case changes the read-back record in one way; the first difference
// in the fixed order is the one named.
TEST(ManifestSaveTest, RoundtripDifferencesAndTheirMessages) {
  // The reference record sets some fields and leaves others unset, so that changes in both
  // directions, to and from None, can be shown.
  Config saved;
  saved.dependencies.insert_or_assign("a", url_dep("u"));
  saved.dependencies.insert_or_assign("b", path_dep("p"));
  saved.local_dependencies.insert_or_assign("l", path_dep("q"));
  saved.settings.managed_root = "root";
  saved.settings.harness_order = Texts{"claude", "codex"};
  saved.settings.halvoran.agent_copy = AgentCopyConfig{{"claude"}, false, {}};

  struct Case {
    // Edits a copy of the reference record; an unset message means that the change must go
    // unnoticed.
    std::function<void(Config&)> change;
    std::optional<std::string> message;
  };
  const std::string refusing = "refusing to save config: ";
  // Counts are compared first, then the settings, then agents, and last the single dependencies by
  // name. Optional values are printed as Some or None, with quotes escaped. Policies, agents and
  // changed dependencies are named without their values.
  const Case cases[] = {
      {[](Config&) {}, std::nullopt},
      {[](Config& c) { c.dependencies.erase("b"); }, refusing + "dependency count changed during roundtrip (2 -> 1)"},
      {[](Config& c) { c.local_dependencies.clear(); },
       refusing + "local-dependencies count changed during roundtrip (1 -> 0)"},
      {[](Config& c) { c.settings.managed_root.reset(); },
       refusing + "settings.managed_root changed during roundtrip (Some(\"root\") -> None)"},
      {[](Config& c) { c.settings.default_harness = "co\"dex"; },
       refusing + "settings.default_harness changed during roundtrip (None -> Some(\"co\\\"dex\"))"},
      {[](Config& c) { c.settings.default_model = "m"; },
       refusing + "settings.default_model changed during roundtrip (None -> Some(\"m\"))"},
      {[](Config& c) { c.settings.harness_order = Texts{}; },
       refusing + "settings.harness_order changed during roundtrip (Some([\"claude\", \"codex\"]) -> Some([]))"},
      {[](Config& c) { c.settings.provider_order = Texts{"openai"}; },
       refusing + "settings.provider_order changed during roundtrip (None -> Some([\"openai\"]))"},
      {[](Config& c) {
         c.settings.catalog_providers = Texts{"a", "b"};
       },
       refusing + "settings.catalog_providers changed during roundtrip (None -> Some([\"a\", \"b\"]))"},
      {[](Config& c) { c.settings.agent_emission = AgentEmission::Never; },
       refusing + "settings.agent_emission changed during roundtrip (None -> Some(Never))"},
      {[](Config& c) { c.settings.halvoran.agent_copy.reset(); },
       refusing +
           "settings.halvoran.agent_copy changed during roundtrip (Some(AgentCopyConfig { harnesses: [\"claude\"], "
           "include_fanout: false, deprecated_fanout_agents: [] }) -> None)"},
      {[](Config& c) { c.settings.halvoran.fanout = FanoutConfig{{"x"}}; },
       refusing + "settings.halvoran.fanout changed during roundtrip (None -> Some(FanoutConfig { agents: [\"x\"] }))"},
      {[](Config& c) {
         c.settings.model_policies.push_back(ModelPolicyRule{PolicyMatchKind::Alias, "fast", {}, true});
       },
       refusing + "settings.model_policies changed during roundtrip"},
      {[](Config& c) { c.agents.insert_or_assign("x", AgentOverlay{}); }, refusing + "agents changed during roundtrip"},
      {[](Config& c) {
         // One entry goes and another comes, so the count stays at two and passes. Only the
         // comparison by name notices that `a` is gone.
         c.dependencies.erase("a");
         c.dependencies.insert_or_assign("z", url_dep("u"));
       },
       refusing + "dependency `a` missing after roundtrip"},
      {[](Config& c) { c.dependencies.find("b")->filter.only_skills = true; },
       refusing + "dependency `b` changed during roundtrip"},
      {[](Config& c) {
         // As above for the local table: the count stays at one, so the missing name is what gets
         // reported.
         c.local_dependencies.clear();
         c.local_dependencies.insert_or_assign("m", path_dep("q"));
       },
       refusing + "local-dependency `l` missing after roundtrip"},
      {[](Config& c) { c.local_dependencies.find("l")->dialect = types::Dialect::Cursor; },
       refusing + "local-dependency `l` changed during roundtrip"},
      // The first difference wins.
      {[](Config& c) {
         // The agents are changed first here, yet the setting is reported, because the settings
         // are checked before the agents.
         c.agents.insert_or_assign("x", AgentOverlay{});
         c.settings.agent_emission = AgentEmission::Always;
       },
       refusing + "settings.agent_emission changed during roundtrip (None -> Some(Always))"},
      // Not compared at all.
      {[](Config& c) {
         c.package = PackageInfo{"n", "1", std::nullopt, std::nullopt, std::nullopt};
         c.settings.targets = Texts{"x"};
         c.settings.models_cache_ttl_hours = 1;
         c.settings.min_kivo_version = "9";
         c.skills.insert_or_assign("s", SkillOverlay{});
         c.models.insert_or_assign("m", models::ModelAlias{});
       },
       std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case starts from a fresh copy, so changes do not add up. The index is printed because a
    // lambda cannot describe itself.
    Config reread = saved;
    cases[i].change(reread);
    EXPECT_EQ(roundtrip_difference(saved, reread), cases[i].message) << "case " << i;
  }
  // A path spelled with '\' is the same path.
  Config backslash = saved;
  // Assigned in code, so the reader has not converted the backslash and the comparison has to do
  // it.
  backslash.dependencies.find("b")->path = "x\\y";
  Config slash = saved;
  slash.dependencies.find("b")->path = "x/y";
  EXPECT_EQ(roundtrip_difference(backslash, slash), std::nullopt);
}

TEST(ManifestSaveTest, QuietEffectiveConfigResolvesAgainstTheCurrentDirectory) {
  Config config;
  config.dependencies.insert_or_assign("here", path_dep("pkg"));
  config.settings.managed_root = ".agents";
  // Resolves the config without a project directory. The result carries its own diagnostics list,
  // which must be empty here.
  Result<EffectiveConfig> quiet = effective_config_quiet(config, LocalConfig{});
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_TRUE(quiet->diagnostics.empty());
  // std::get throws if the source was not resolved to a path, which would fail the test too.
  const auto& location = std::get<types::SourceIdentity::Path>(quiet->dependencies.find("here")->location.location);
  EXPECT_EQ(location.path, std::filesystem::path("./pkg")) << "relative to \".\", not to any project root";

  // The added entry has an ordinary path, so it is the name `_self` that makes the whole config
  // fail.
  config.dependencies.insert_or_assign("_self", path_dep("x"));
  EXPECT_FALSE(effective_config_quiet(config, LocalConfig{}));
}

}  // namespace
}  // namespace kivo::config
