/*
 * Checks how mutations change an ordered table of dependencies: upserts, removals and renames
 * through `apply_config_mutation`, and path overrides, which `apply_local_override` writes to a
 * separate local manifest. Each test starts from the same three entries, with `tools` in the
 * middle as the one that has a filter, subpath and dialect. The tests compare entries, their order
 * and the outcomes, which tell a caller what was there before an upsert. The same mutation can be
 * passed to both functions: an override leaves the table alone, and a removal leaves the local
 * manifest alone.
 */
#include "sync/config_mutation.hpp"

#include <gtest/gtest.h>

#include "config/project_manifest.hpp"

namespace kivo::sync {
namespace {

using config::FilterConfig;
using config::InstallDep;
using Deps = types::OrderedMap<InstallDep>;
using Names = std::vector<std::string>;

types::SourceSubpath subpath(std::string_view text) { return types::SourceSubpath::create(text).value(); }

FilterConfig agents_filter(Names agents, std::optional<types::OrderedMap<std::string>> rename = std::nullopt) {
  FilterConfig filter;
  filter.agents = std::move(agents);
  filter.rename = std::move(rename);
  return filter;
}

// An empty list still sets the field, which is not the same as leaving it unset.
FilterConfig skills_filter(Names skills) {
  FilterConfig filter;
  filter.skills = std::move(skills);
  return filter;
}

FilterConfig only_skills_filter() {
  FilterConfig filter;
  filter.only_skills = true;
  return filter;
}

InstallDep dep_of(std::string url, std::optional<std::string> version, FilterConfig filter = {}) {
  InstallDep dep;
  dep.url = std::move(url);
  dep.version = std::move(version);
  dep.filter = std::move(filter);
  return dep;
}

// An entry with every field the upsert keeps or replaces.
InstallDep stored_entry() {
  InstallDep dep = dep_of("https://example.com/tools.git", "^1.2");
  dep.subpath = subpath("pkg/tools");
  dep.dialect = types::Dialect::Codex;
  dep.filter.exclude = Names{"old-agent"};
  dep.filter.rename = types::OrderedMap<std::string>{{"review", "code-review"}};
  return dep;
}

// `alpha` has a version but no filter, `tools` has both, and `zeta` has neither. With `tools` in
// the middle, an entry that was removed and added again would show up at the end.
Deps three_deps() {
  return Deps{{"alpha", dep_of("https://example.com/alpha.git", "1.0")},
              {"tools", stored_entry()},
              {"zeta", dep_of("https://example.com/zeta.git", std::nullopt)}};
}

// Lists the names as the map yields them, in order of insertion, so that comparing them catches an
// entry that moved.
Names names_of(const Deps& deps) {
  Names names;
  for (const auto& [name, dep] : deps) {
    names.push_back(name);
  }
  return names;
}

TEST(UpsertDependencyTest, ANewNameIsAppendedWhole) {
  Deps deps = three_deps();
  InstallDep given = dep_of("https://example.com/new.git", "^2", agents_filter(Names{"a"}));
  given.subpath = subpath("sub");
  given.dialect = types::Dialect::Cursor;
  UpsertOutcome outcome = upsert_dependency(deps, "new", given);
  EXPECT_EQ(names_of(deps), (Names{"alpha", "tools", "zeta", "new"}));
  // A new entry takes over subpath and dialect as given, unlike an existing one.
  EXPECT_EQ(*deps.find("new"), given);
  // The outcome holds the name, the previous and the new version, the new and the previous filter,
  // and whether the entry existed.
  EXPECT_EQ(outcome, (UpsertOutcome{"new", std::nullopt, "^2", given.filter, std::nullopt, false}));
}

TEST(UpsertDependencyTest, AnExistingEntryIsChangedInPlace) {
  struct Case {
    const char* label;
    InstallDep given;
    InstallDep expected;
  };
  InstallDep stored = stored_entry();
  InstallDep url_only = stored;
  url_only.url = "https://example.com/tools-fork.git";
  url_only.version = "^1.4";

  InstallDep no_version = stored;
  no_version.version = std::nullopt;

  InstallDep as_path = stored;
  // The path takes the place of the url, which is cleared. The given entry has no version, and
  // that drops the stored one too.
  as_path.url = std::nullopt;
  as_path.path = std::filesystem::path("../tools");
  as_path.version = std::nullopt;

  // The given rename of `x` to `y` is ignored: an upsert that replaces the selection keeps the
  // stored rename table.
  InstallDep given_agents = dep_of("https://example.com/tools.git", "^1.2",
                                   agents_filter(Names{"reviewer"}, types::OrderedMap<std::string>{{"x", "y"}}));
  InstallDep with_agents = stored;
  with_agents.filter.agents = Names{"reviewer"};
  with_agents.filter.exclude = std::nullopt;  // the five fields go together

  InstallDep only_skills = stored;
  only_skills.filter.exclude = std::nullopt;
  only_skills.filter.only_skills = true;

  // An empty list is still a choice of skills, so it clears `exclude` like a filled one.
  InstallDep empty_list = stored;
  empty_list.filter.exclude = std::nullopt;
  empty_list.filter.skills = Names{};

  InstallDep given_path;
  given_path.path = std::filesystem::path("../tools");
  InstallDep given_only_skills = dep_of("https://example.com/tools.git", "^1.2", only_skills_filter());
  // The given entry's subpath and dialect never replace the stored ones.
  InstallDep given_other_subpath = dep_of("https://example.com/tools-fork.git", "^1.4");
  given_other_subpath.subpath = subpath("elsewhere");
  given_other_subpath.dialect = types::Dialect::Claude;

  const std::vector<Case> cases = {
      {"no filter given: the filter stays", given_other_subpath, url_only},
      {"an absent version drops the constraint", dep_of("https://example.com/tools.git", std::nullopt), no_version},
      {"a local path replaces the url", given_path, as_path},
      {"agents replace the selection, rename kept", given_agents, with_agents},
      {"only_skills replaces the selection", given_only_skills, only_skills},
      {"an empty list counts as given", dep_of("https://example.com/tools.git", "^1.2", skills_filter(Names{})),
       empty_list},
  };
  for (const Case& c : cases) {
    Deps deps = three_deps();
    UpsertOutcome outcome = upsert_dependency(deps, "tools", c.given);
    EXPECT_EQ(names_of(deps), (Names{"alpha", "tools", "zeta"})) << c.label;
    EXPECT_EQ(*deps.find("tools"), c.expected) << c.label;
    // The outcome's filter is the one that results, with the kept `rename`, and not the one given.
    EXPECT_EQ(outcome, (UpsertOutcome{"tools", "^1.2", c.expected.version, c.expected.filter, stored.filter, true}))
        << c.label;
  }
}

TEST(UpsertDependencyTest, AnUnversionedEntryHasNoPreviousVersion) {
  Deps deps = three_deps();
  UpsertOutcome outcome = upsert_dependency(deps, "zeta", dep_of("https://example.com/zeta.git", "^3"));
  // A missing previous version doesn't mean a new entry; `existed` tells the two apart.
  EXPECT_TRUE(outcome.existed);
  EXPECT_EQ(outcome.previous_version, std::nullopt);
  EXPECT_EQ(outcome.version, "^3");
}

TEST(ApplyConfigMutationTest, UpsertsInListOrder) {
  Deps deps = three_deps();
  // `alpha` is already there and is changed where it stands, while `beta` and `gamma` go to the
  // end in the order given. The outcomes follow the list of the request, not the table.
  ConfigMutation mutation{ConfigMutation::UpsertDependencies{{{"beta", dep_of("https://example.com/b.git", "1")},
                                                              {"alpha", dep_of("https://example.com/alpha.git", "2")},
                                                              {"gamma", dep_of("https://example.com/g.git", "3")}}}};
  auto outcomes = apply_config_mutation(deps, mutation);
  ASSERT_TRUE(outcomes) << outcomes.error().message();
  ASSERT_EQ(outcomes->size(), 3u);
  EXPECT_EQ((*outcomes)[0].name, "beta");
  EXPECT_FALSE((*outcomes)[0].existed);
  EXPECT_EQ((*outcomes)[1].name, "alpha");
  EXPECT_TRUE((*outcomes)[1].existed);
  EXPECT_EQ((*outcomes)[1].previous_version, "1.0");
  EXPECT_EQ((*outcomes)[2].name, "gamma");
  EXPECT_EQ(names_of(deps), (Names{"alpha", "tools", "zeta", "beta", "gamma"}));
}

TEST(ApplyConfigMutationTest, RemovalKeepsTheOrderOfTheOthers) {
  Deps deps = three_deps();
  auto outcomes = apply_config_mutation(deps, ConfigMutation{ConfigMutation::RemoveDependency{"tools"}});
  ASSERT_TRUE(outcomes) << outcomes.error().message();
  // Upserts report outcomes; a removal, a rename or an override returns an empty list on success.
  EXPECT_TRUE(outcomes->empty());
  EXPECT_EQ(names_of(deps), (Names{"alpha", "zeta"}));
}

TEST(ApplyConfigMutationTest, RenameUpsertsIntoTheRenameTable) {
  struct Case {
    const char* entry;
    const char* from;
    const char* to;
    types::OrderedMap<std::string> expected;
    types::ItemKind kind = types::ItemKind::Agent;
  };
  // `tools` starts with `review` renamed to `code-review`. When `from` is the place of that
  // renamed item, with either kind of slash, the existing pair gets the new target and no second
  // pair is added. A collision adds `__` and the entry's name, before the `.md` of an agent, so
  // `agents/coder__tools.md` is keyed as `agents/coder.md`. Both steps can follow each other:
  // `agents/code-review__tools.md` loses its suffix, turns out to be the renamed `review`, and
  // that pair then leads to `critic`.
  const std::vector<Case> cases = {
      {"tools", "review", "audit", {{"review", "audit"}}},
      {"tools", "lint", "style", {{"review", "code-review"}, {"lint", "style"}}},
      {"zeta", "a", "b", {{"a", "b"}}},  // no table yet
      // Where an earlier pair put the item: that pair moves it on.
      {"tools", "agents/code-review.md", "agents/audit.md", {{"review", "agents/audit.md"}}},
      {"tools", "agents\\code-review.md", "judge", {{"review", "judge"}}},
      {"tools", "skills/code-review", "audit", {{"review", "audit"}}, types::ItemKind::Skill},
      // Where a collision put it: keyed by its place before the collision.
      {"tools", "agents/coder__tools.md", "agents/coder.md",
       {{"review", "code-review"}, {"agents/coder.md", "agents/coder.md"}}},
      {"tools", "skills/lint__tools", "style", {{"review", "code-review"}, {"skills/lint", "style"}},
       types::ItemKind::Skill},
      {"tools", "agents/code-review__tools.md", "critic", {{"review", "critic"}}},
      // A name that only looks renamed: a skill's collision adds no ".md".
      {"tools", "skills/x__tools.md", "y", {{"review", "code-review"}, {"skills/x__tools.md", "y"}},
       types::ItemKind::Skill},
  };
  for (const Case& c : cases) {
    Deps deps = three_deps();
    auto outcomes =
        apply_config_mutation(deps, ConfigMutation{ConfigMutation::RenameItem{c.entry, c.from, c.to, c.kind}});
    ASSERT_TRUE(outcomes) << outcomes.error().message();
    EXPECT_TRUE(outcomes->empty());
    // `zeta` starts without a rename table, so the rename has to create one before it can be read
    // below.
    ASSERT_TRUE(deps.find(c.entry)->filter.rename);
    EXPECT_EQ(*deps.find(c.entry)->filter.rename, c.expected) << c.entry << " " << c.from;
  }
}

TEST(ApplyConfigMutationTest, RemoveAndRenameOfANameNotInDependenciesFail) {
  config::Config config;
  config.dependencies = three_deps();
  // Local dependencies sit in a table of their own that isn't passed to the call, so `local-only`
  // counts as missing just like a name found nowhere.
  config.local_dependencies = Deps{{"local-only", dep_of("https://example.com/l.git", std::nullopt)}};
  const std::vector<ConfigMutation> mutations = {
      {ConfigMutation::RemoveDependency{"missing"}},
      {ConfigMutation::RenameItem{"missing", "a", "b"}},
      {ConfigMutation::RemoveDependency{"local-only"}},
      {ConfigMutation::RenameItem{"local-only", "a", "b"}},
  };
  for (const ConfigMutation& mutation : mutations) {
    Deps before = config.dependencies;
    auto outcomes = apply_config_mutation(config.dependencies, mutation);
    ASSERT_FALSE(outcomes);
    const auto* source = outcomes.error().get_if<AppError::Source>();
    ASSERT_NE(source, nullptr) << outcomes.error().message();
    const std::string& name = source->source;
    EXPECT_TRUE(name == "missing" || name == "local-only") << name;
    EXPECT_EQ(source->message, "dependency `" + name + "` not found in kivo.toml");
    EXPECT_EQ(error::exit_code_class(outcomes.error()), 3);
    // A failed mutation leaves the table as it was.
    EXPECT_EQ(config.dependencies, before);
  }
}

TEST(ApplyConfigMutationTest, AnOverrideChangesOnlyTheLocalManifest) {
  Deps deps = three_deps();
  ConfigMutation mutation{ConfigMutation::SetOverride{"tools", "../my tools"}};
  // For the dependency table an override is a success without effect; the same mutation takes hold
  // in `apply_local_override` below.
  auto outcomes = apply_config_mutation(deps, mutation);
  ASSERT_TRUE(outcomes);
  EXPECT_TRUE(outcomes->empty());
  EXPECT_EQ(deps, three_deps());

  config::LocalConfig local;
  local.overrides.insert_or_assign("alpha", config::OverrideEntry{"/a"});
  local.overrides.insert_or_assign("tools", config::OverrideEntry{"/old"});
  local.overrides.insert_or_assign("zeta", config::OverrideEntry{"/z"});
  // `tools` has an override already, so its path is replaced in place; `new` has none and is added
  // at the end.
  apply_local_override(local, mutation);
  apply_local_override(local, ConfigMutation{ConfigMutation::SetOverride{"new", "vendor/new"}});
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const auto& [name, entry] : local.overrides) {
    overrides.emplace_back(name, entry.path);
  }
  EXPECT_EQ(overrides, (std::vector<std::pair<std::string, std::string>>{
                           {"alpha", "/a"}, {"tools", "../my tools"}, {"zeta", "/z"}, {"new", "vendor/new"}}));

  config::LocalConfig untouched = local;
  // `alpha` has an override here, and it stays although the mutation removes the dependency of
  // that name.
  apply_local_override(local, ConfigMutation{ConfigMutation::RemoveDependency{"alpha"}});
  EXPECT_EQ(local, untouched);
}

}  // namespace
}  // namespace kivo::sync
