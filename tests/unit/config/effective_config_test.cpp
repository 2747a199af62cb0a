/*
 * Follows manifest text to an effective configuration. The helpers turn TOML into a project or a
 * local config, merge_local_settings lays local settings over the project's, and
 * build_effective_config makes dependencies, skills and diagnostics out of both. The tests pin
 * which side wins for a key, which error comes first when several entries are bad, and how paths
 * and URLs become source identities. The deprecation test sets HALVORAN_MANAGED itself, because
 * that variable changes the command named in the message.
 */
#include "config/effective_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tomlio/parse.hpp"

namespace kivo::config {
namespace {

using test::ScopedEnv;
using test::TempDir;
using Texts = std::vector<std::string>;

// Reads text as a project config. A failure is recorded with EXPECT and replaced by a default, so
// the calling test goes on to its own checks and no missing value is dereferenced here.
Config project(std::string_view toml) {
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << toml;
  // After a parse error an empty table is deserialized instead, so the parse failure is the one
  // reported.
  auto config = deserialize_config(doc ? *doc : tomlio::Value::table());
  EXPECT_TRUE(config) << (config ? "" : config.error().text());
  return config ? *config : Config{};
}

// Counterpart of project for the local manifest, with the same fallback to a default after a
// recorded failure.
LocalConfig local(std::string_view toml) {
  auto doc = tomlio::parse(toml);
  EXPECT_TRUE(doc) << toml;
  auto config = deserialize_local_config(doc ? *doc : tomlio::Value::table());
  EXPECT_TRUE(config) << (config ? "" : config.error().text());
  return config ? *config : LocalConfig{};
}

// Checks which key decides the targets and which manifest it came from. A targets list outranks
// managed_root whichever side sets it; for the same key the local side wins. An empty targets list
// still counts as set: targets = [] gives Targets and not None, and a local one beats the
// project's managed_root. Other keys, such as default_harness, leave the field at None.
TEST(SettingsMergeTest, TargetFieldAndOrigin) {
  struct Case {
    const char* project;
    const char* local;
    TargetSourceField field;
    TargetSourceOrigin origin;
  };
  using F = TargetSourceField;
  using O = TargetSourceOrigin;
  const Case cases[] = {
      {"", "", F::None, O::Unset},
      {"targets = []", "", F::Targets, O::Project},
      {"managed_root = \"x\"", "", F::ManagedRoot, O::Project},
      {"targets = [\"claude\"]\nmanaged_root = \"x\"", "", F::Targets, O::Project},
      // A local managed_root does not take the origin of listed targets.
      {"targets = [\"claude\"]", "managed_root = \"y\"", F::Targets, O::Project},
      {"managed_root = \"x\"", "managed_root = \"y\"", F::ManagedRoot, O::Local},
      {"", "managed_root = \"y\"", F::ManagedRoot, O::Local},
      {"managed_root = \"x\"", "targets = []", F::Targets, O::Local},
      {"targets = [\"codex\"]", "targets = [\"claude\"]\nmanaged_root = \"y\"", F::Targets, O::Local},
      {"", "default_harness = \"codex\"", F::None, O::Unset},
  };
  for (const Case& c : cases) {
    // The header is prepended on both sides, so an empty case text means a settings table without
    // keys. Local settings are the first argument; swapping the two would reverse the precedence.
    MergedSettings merged = merge_local_settings(local(std::string("[settings]\n") + c.local).settings,
                                                 project(std::string("[settings]\n") + c.project).settings);
    EXPECT_EQ(merged.field, c.field) << c.project << " | " << c.local;
    EXPECT_EQ(merged.origin, c.origin) << c.project << " | " << c.local;
  }
}

// Lays two local manifests over one project config. Between them they replace each key the project
// sets, and what one leaves out is checked to survive in at least part of the result.
TEST(SettingsMergeTest, LocalKeysReplaceWhole) {
  Config config = project(R"([settings]
managed_root = ".claude"
targets = ["claude", "codex"]
models_cache_ttl_hours = 5
min_kivo_version = "0.1.0"
default_harness = "claude"
default_model = "m"
harness_order = ["claude", "codex", "pi"]
provider_order = ["openai"]
catalog_providers = ["anthropic"]
agent_emission = "always"
[settings.halvoran.agent_copy]
harnesses = ["claude"]
[settings.halvoran.fanout]
agents = ["a"]
[[settings.model-policies]]
match = { model = "x" }
)");
  // provider_order and model-policies are present but empty. That counts as a value and clears the
  // project's lists, while leaving the key out would have kept them.
  LocalConfig partial = local(R"([settings]
harness_order = ["codex"]
provider_order = []
agent_emission = "never"
model-policies = []
[settings.halvoran.agent_copy]
harnesses = ["codex"]
)");
  Settings merged = merge_local_settings(partial.settings, config.settings).settings;
  EXPECT_EQ(merged.harness_order, Texts{"codex"}) << "a shorter local list replaces, not merges";
  EXPECT_EQ(merged.provider_order, Texts{}) << "an empty local list replaces";
  EXPECT_EQ(merged.agent_emission, AgentEmission::Never);
  EXPECT_TRUE(merged.model_policies.empty());
  // agent_copy and fanout are merged separately, each as one unit. The presence checks stop the
  // test before the dereferences that follow.
  ASSERT_TRUE(merged.halvoran.agent_copy);
  EXPECT_EQ(merged.halvoran.agent_copy->harnesses, Texts{"codex"});
  ASSERT_TRUE(merged.halvoran.fanout) << "a local agent_copy leaves the project's fanout";
  EXPECT_EQ(merged.halvoran.fanout->agents, Texts{"a"});
  // Keys the local manifest does not set keep the project's values.
  EXPECT_EQ(merged.managed_root, ".claude");
  EXPECT_EQ(merged.targets, (Texts{"claude", "codex"}));
  EXPECT_EQ(merged.models_cache_ttl_hours, 5u);
  EXPECT_EQ(merged.min_kivo_version, "0.1.0");
  EXPECT_EQ(merged.default_harness, "claude");
  EXPECT_EQ(merged.default_model, "m");
  EXPECT_EQ(merged.catalog_providers, Texts{"anthropic"});

  // Sets the keys that the first local manifest left to the project, among them fanout in place of
  // agent_copy.
  LocalConfig every = local(R"([settings]
managed_root = "l"
targets = ["pi"]
models_cache_ttl_hours = 1
min_kivo_version = "9"
default_harness = "pi"
default_model = "n"
catalog_providers = []
[settings.halvoran.fanout]
agents = []
)");
  // Starts again from the project config and not from the previous result, so the model policy
  // cleared by the first merge is back, as the last check shows.
  merged = merge_local_settings(every.settings, config.settings).settings;
  EXPECT_EQ(merged.managed_root, "l");
  EXPECT_EQ(merged.targets, Texts{"pi"});
  EXPECT_EQ(merged.models_cache_ttl_hours, 1u);
  EXPECT_EQ(merged.min_kivo_version, "9");
  EXPECT_EQ(merged.default_harness, "pi");
  EXPECT_EQ(merged.default_model, "n");
  EXPECT_EQ(merged.catalog_providers, Texts{});
  ASSERT_TRUE(merged.halvoran.agent_copy) << "a local fanout leaves the project's agent_copy";
  EXPECT_EQ(merged.halvoran.agent_copy->harnesses, Texts{"claude"});
  // A fanout table with an empty agents list is still a local value, so it replaces the project's
  // list holding a.
  EXPECT_EQ(merged.halvoran.fanout->agents, Texts{});
  EXPECT_EQ(merged.model_policies.size(), 1u);
}

// Warnings are given per setting, not per occurrence: with .agents as managed_root and twice in
// targets there are two, the one for managed_root first.
TEST(EffectiveConfigTest, DeprecatedAgentsTargetWarnings) {
  // Unset here so that the message checked below reads kivo unlink, even if the surrounding
  // environment has the variable.
  ScopedEnv env("HALVORAN_MANAGED", std::nullopt);
  // Builds from project settings alone and reduces the diagnostics to their contexts, in order. A
  // diagnostic without a context would show as a dash, so it cannot go unnoticed.
  auto contexts = [](std::string_view settings) {
    Result<EffectiveConfig> built =
        build_effective_config(project(std::string("[settings]\n") + std::string(settings)), LocalConfig{}, ".");
    EXPECT_TRUE(built);
    Texts out;
    for (const Diagnostic& d : built->diagnostics) {
      out.push_back(d.context.value_or("-"));
    }
    return out;
  };
  EXPECT_EQ(contexts("managed_root = \".agents\"\ntargets = [\".agents\", \"claude\", \".agents\"]"),
            (Texts{"settings.managed_root", "settings.targets"}));
  EXPECT_EQ(contexts("targets = [\"agents\", \".agents/\", \"./.agents\"]"), Texts{}) << "exact text only";
  EXPECT_EQ(contexts("managed_root = \".agents/\""), Texts{});
  EXPECT_EQ(contexts("managed_root = \"./.agents\""), Texts{});

  // A local managed root counts: the warnings read the merged settings.
  LocalConfig local_root = local("[settings]\nmanaged_root = \".agents\"\n");
  // The project side is a default Config, so the warning can only come from the local
  // managed_root.
  Result<EffectiveConfig> built = build_effective_config(Config{}, local_root, ".");
  ASSERT_TRUE(built);
  ASSERT_EQ(built->diagnostics.size(), 1u);
  EXPECT_EQ(built->diagnostics[0],
            (Diagnostic{"`.agents` is a deprecated link target. Run `kivo unlink .agents` to remove it. Skills are now "
                        "emitted to native harness dirs automatically.",
                        "settings.managed_root", "deprecated-agents-target", DiagnosticLevel::Warning,
                        DiagnosticCategory::Compatibility}));

  // The message text depends on this variable at the time the diagnostic is made, so it has to be
  // set before the call below.
  ScopedEnv managed("HALVORAN_MANAGED", "1");
  EXPECT_NE(deprecated_agents_target_diagnostic("settings.targets").message.find("`halvoran kivo unlink .agents`"),
            std::string::npos);
}

// Within an entry the name is checked before its contents: _self with both url and path is
// reported as reserved, and a repeated name comes before the url and path conflict. That conflict
// in turn comes before the one between agents and exclude. Across entries, [dependencies] is gone
// through before [local-dependencies] wherever they stand in the text, so in the last case c is
// reported although the faulty d is written above it.
TEST(EffectiveConfigTest, FirstFailingEntryInTableOrder) {
  struct Case {
    const char* toml;
    std::string error;  // empty: builds
  };
  // Shared start of the messages joined with it below. The conflict between agents/skills and
  // exclude lacks the second part, so that case spells out its whole text.
  const std::string invalid = "config error: invalid config: ";
  const Case cases[] = {
      {"[dependencies.a]\nurl = \"u\"\n[local-dependencies.b]\npath = \"p\"\n", ""},
      {"[dependencies._self]\npath = \"p\"\n", invalid + "dependency name `_self` is reserved for local package items"},
      {"[local-dependencies._self]\nurl = \"u\"\npath = \"p\"\n",
       invalid + "dependency name `_self` is reserved for local package items"},
      {"[dependencies.a]\nurl = \"u\"\n[local-dependencies.a]\nurl = \"u\"\n",
       invalid + "dependency `a` appears in both [dependencies] and [local-dependencies]"},
      // The repeated name is reported before the entry's own url/path conflict.
      {"[dependencies.a]\nurl = \"u\"\n[local-dependencies.a]\nurl = \"u\"\npath = \"p\"\n",
       invalid + "dependency `a` appears in both [dependencies] and [local-dependencies]"},
      {"[dependencies.a]\nurl = \"u\"\npath = \"p\"\nagents = [\"x\"]\nexclude = [\"y\"]\n",
       invalid + "source `a` has both `url` and `path` — pick one"},
      {"[dependencies.a]\nversion = \"1\"\n", invalid + "source `a` has neither `url` nor `path` — one is required"},
      {"[dependencies.a]\nurl = \"u\"\nagents = [\"x\"]\nexclude = [\"y\"]\n",
       "config error: source `a` uses both agents/skills and exclude — pick one"},
      {"[dependencies.a]\nurl = \"u\"\nonly_skills = true\nonly_agents = true\n",
       invalid + "dependency `a`: only_skills and only_agents are mutually exclusive"},
      {"[dependencies.ok]\nurl = \"u\"\n[dependencies.c]\nversion = \"1\"\n[local-dependencies.d]\nurl = \"u\"\npath = "
       "\"p\"\n",
       invalid + "source `c` has neither `url` nor `path` — one is required"},
      {"[dependencies.ok]\nurl = \"u\"\n[local-dependencies.d]\nurl = \"u\"\npath = \"p\"\n[dependencies.c]\nversion = "
       "\"1\"\n",
       invalid + "source `c` has neither `url` nor `path` — one is required"},
  };
  for (const Case& c : cases) {
    // The texts must pass project without failure, since these faults are found while building and
    // not while deserializing.
    Result<EffectiveConfig> built = build_effective_config(project(c.toml), LocalConfig{}, "/p");
    // A successful build maps to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(built ? std::string() : built.error().message(), c.error) << c.toml;
  }
}

// Resolves five dependencies against a real directory tree. location comes from the source the
// project declares, effective_location from the source after overrides; the two differ for git,
// which the local config points at a directory.
TEST(EffectiveConfigTest, DependenciesLocatedAndOverridden) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root/pkgs/real");
  // With link pointing at real, the identity of the linked dependency shows whether symlinks are
  // resolved: it has to name real.
  std::filesystem::create_directory_symlink(dir / "root/pkgs/real", dir / "root/pkgs/link");
  std::filesystem::create_directories(dir / "mine");
  Config config = project(R"(
[dependencies.git]
url = "git@GitHub.com:Owner/Repo.git"
version = "^1"
subpath = "sub/dir"
dialect = "codex"
agents = ["a"]
rename = { old = "new", two = "deux" }
[dependencies.linked]
path = "pkgs/link"
only_skills = true
[dependencies.missing]
path = "pkgs/none"
exclude = ["x"]
[local-dependencies.absolute]
path = "/nowhere/at/all"
[dependencies.later]
url = "https://example.com/a/b"
)");
  LocalConfig overrides;
  // The override path is relative to the root given below. It replaces the source only: subpath,
  // dialect, filter and rename still come from the project's entry, as the checks on git show.
  overrides.overrides.insert_or_assign("git", OverrideEntry{"../mine"});
  // The root sits one level below the temporary directory, so ../mine still lands inside it.
  std::filesystem::path root = dir / "root";
  Result<EffectiveConfig> built = build_effective_config(config, overrides, root);
  ASSERT_TRUE(built) << built.error().message();

  Texts names;
  for (const auto& entry : built->dependencies) {
    names.push_back(entry.first);
  }
  // later is written after absolute in the manifest and still precedes it here, because absolute
  // is a local dependency.
  EXPECT_EQ(names, (Texts{"git", "linked", "missing", "later", "absolute"})) << "[dependencies] first";

  const EffectiveDependency& git = *built->dependencies.find("git");
  // The host is lowered, the owner and repository keep their case, the user part and .git are
  // dropped, and the subpath follows the @ sign.
  EXPECT_EQ(types::display_source_identity(git.location), "git:github.com/Owner/Repo@sub/dir");
  // source keeps the override path as written; only effective_location holds the resolved
  // directory.
  EXPECT_EQ(git.source, (DependencySource{DependencySource::Path{"../mine"}}));
  // The expected side is canonicalized as well, because the temporary directory may itself be
  // reached through a symlink and the plain joined path would then differ.
  EXPECT_EQ(types::display_source_identity(git.effective_location),
            "path:" + std::filesystem::canonical(dir / "mine").string() + "@sub/dir");
  EXPECT_EQ(git.subpath->str(), "sub/dir");
  EXPECT_EQ(git.dialect, types::Dialect::Codex);
  EXPECT_EQ(git.filter, (DependencyFilter{DependencyFilter::Include{{"a"}, {}}}));
  EXPECT_EQ(git.rename, (std::vector<std::pair<std::string, std::string>>{{"old", "new"}, {"two", "deux"}}));

  const EffectiveDependency& linked = *built->dependencies.find("linked");
  EXPECT_EQ(types::display_source_identity(linked.location),
            "path:" + std::filesystem::canonical(dir / "root/pkgs/real").string());
  EXPECT_EQ(linked.filter, (DependencyFilter{DependencyFilter::OnlySkills{}}));
  EXPECT_TRUE(linked.rename.empty());

  // Missing directories stay as joined, uncanonicalised.
  const EffectiveDependency& missing = *built->dependencies.find("missing");
  EXPECT_EQ(types::display_source_identity(missing.location), "path:" + (root / "pkgs/none").string());
  EXPECT_EQ(missing.filter, (DependencyFilter{DependencyFilter::Exclude{{"x"}}}));
  EXPECT_EQ(types::display_source_identity(built->dependencies.find("absolute")->effective_location),
            "path:/nowhere/at/all");

  const EffectiveDependency& later = *built->dependencies.find("later");
  // An entry without a version key yields no version at all, which is distinct from an empty one.
  EXPECT_EQ(later.source, (DependencySource{DependencySource::Url{"https://example.com/a/b", std::nullopt}}));
  EXPECT_EQ(types::display_source_identity(later.effective_location), "git:example.com/a/b");
}

// A local overlay with a known name replaces the project's and keeps its place, while a new name
// goes to the end. The local manifest lists three before one, yet the result is one, two, three.
TEST(EffectiveConfigTest, SkillOverlaysLaidOverByName) {
  Config config = project(R"(
[skills.one]
description = "project one"
[skills.two]
description = "project two"
model_invocable = true
)");
  LocalConfig over = local(R"(
[skills.three]
description = "local three"
[skills.one]
user_invocable = false
)");
  Result<EffectiveConfig> built = build_effective_config(config, over, ".");
  ASSERT_TRUE(built);
  Texts names;
  for (const auto& [name, overlay] : built->skills) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (Texts{"one", "two", "three"}));
  const SkillOverlay& one = *built->skills.find("one");
  EXPECT_FALSE(one.description) << "the local entry replaces the project's whole";
  EXPECT_EQ(one.user_invocable, false);
  EXPECT_EQ(built->skills.find("two")->model_invocable, true);
}

}  // namespace
}  // namespace kivo::config
