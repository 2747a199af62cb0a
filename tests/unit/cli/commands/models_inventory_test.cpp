/*
 * Exercises the steps that turn cached models and configured aliases into the rows of a listing. A
 * catalog is first loaded from the project's `.kivo` directory, aliases are then resolved against
 * its models, and the results become JSON rows or are matched and measured for a table. The
 * loading tests use a temporary project, while the alias and width tests build their input in
 * memory, so they need no cache.
 */
#include "cli/commands/models_inventory.hpp"

#include <gtest/gtest.h>

#include "support/json_text.hpp"

#include <string>
#include <vector>

#include "cli/output/table.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli::models_inventory {
namespace {

TEST(ModelsInventoryTest, BothRefreshFlagsAreRefusedBeforeTheCacheIsTouched) {
  test::TempDir project;
  Result<kivo::models::catalog_cache::CatalogView> view = load_catalog(project.path(), nullptr, true, true);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(),
            "config error: invalid config: --refresh-models and --no-refresh-models cannot be used together");
  // The missing directory shows that the flags are checked before anything is created; a later
  // check could give the same message but leave `.kivo` behind.
  EXPECT_FALSE(std::filesystem::exists(project / ".kivo"));
}

TEST(ModelsInventoryTest, WithoutAConfigurationTheCacheIsLoadedByTheDefaults) {
  test::TempDir project;
  // Cleared for the test, so that a value in the surrounding environment cannot change how the
  // catalog is loaded.
  test::ScopedEnv online("KIVO_OFFLINE", std::nullopt);
  kivo::models::CachedModel row;
  row.id = "gpt-5";
  row.provider = "OpenAI";
  // The current time makes the snapshot practically zero hours old, so the stored row can be
  // returned as it is and the result does not depend on a download.
  kivo::models::catalog_cache::Snapshot snapshot{{row}, kivo::models::catalog_cache::now_unix_secs(), 1};
  ASSERT_TRUE(kivo::models::catalog_cache::write_cache(project / ".kivo", snapshot));
  Result<kivo::models::catalog_cache::CatalogView> view = load_catalog(project.path(), nullptr, false, false);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->models, snapshot.models);
  EXPECT_EQ(view->status.value.index(), 0u) << "fresh within the default 24 hours";
}

TEST(ModelsInventoryTest, WhichAliasesPointAtARow) {
  struct Case {
    const char* alias_model;
    const char* alias_provider;
    const char* row_model;
    std::optional<std::string> row_provider;
    bool matches;
  };
  // A leading part equal to the provider is cut once: `openai/gpt-5/mini` becomes `gpt-5/mini`. A
  // row without a provider accepts the alias's provider, but a different one rules the match out.
  // Letter case, outer blanks in the provider and `.` against `-` make no difference, so `GPT.5`
  // meets `gpt-5`. A stray slash is not trimmed: `gpt-5/` matches only a row spelt the same way.
  const Case cases[] = {
      {"openai/gpt-5", "openai", "gpt-5", "openai", true},
      {"openai/gpt-5", "openai", "gpt-5", std::nullopt, true},
      {"openai/gpt-5", "openai", "gpt-5", "anthropic", false},
      {"GPT.5", "OpenAI ", "gpt-5", "openai", true},
      {"gpt-5/", "openai", "gpt-5", std::nullopt, false},
      {"gpt-5/", "openai", "gpt-5/", std::nullopt, true},
      {"/gpt-5", "openai", "gpt-5", std::nullopt, false},
      {"openai/gpt-5/mini", "openai", "gpt-5/mini", "openai", true},
  };
  for (const Case& c : cases) {
    kivo::models::CuratedModelRow row;
    row.model_id = c.row_model;
    row.provider = c.row_provider;
    kivo::models::ResolvedModelAlias alias;
    alias.model_id = c.alias_model;
    alias.provider = c.alias_provider;
    EXPECT_EQ(alias_matches_row(row, alias), c.matches) << c.alias_model << " / " << c.row_model;
  }
}

TEST(ModelsInventoryTest, TheViaColumnIsAsWideAsItsLongestTextInBytes) {
  using jsonio::Value;
  std::vector<Value> rows = {Value::object({{"via", Value::string("catalog")}}),
                             Value::object({{"via", Value::string(std::string(output::k_em_dash))}})};
  // Eighteen is the least width: `catalog` takes 7 bytes and the em dash 3 in UTF-8, so neither
  // widens the column.
  EXPECT_EQ(via_width(rows), 18u);
  rows.push_back(Value::object({{"via", Value::string("listed 59m, refresh failed")}}));
  rows.push_back(Value::object({{"via", Value::null()}}));
  // `listed 59m, refresh failed` is 26 bytes long and sets the width, while the null value adds
  // nothing.
  EXPECT_EQ(via_width(rows), 26u);
  EXPECT_EQ(via_width({}), 18u);
}

TEST(ModelsInventoryTest, AliasRowsLeaveOutWhatDoesNotResolve) {
  kivo::models::AliasTable table;
  kivo::models::ModelAlias pinned;
  // No provider is given with the pinned model, yet the row below reports `anthropic`, so it has
  // to be derived from the model id. The catalog holds no such model either: a pinned alias
  // resolves without being listed there.
  pinned.spec.value = kivo::models::AliasSpec::Pinned{"claude-opus-4", std::nullopt};
  pinned.prompting = "think first";
  table.insert_or_assign("big", pinned);
  kivo::models::ModelAlias none;
  // The only model is `gpt-5`, so this pattern finds nothing and the alias must be absent from the
  // rows, not present with empty fields.
  none.spec.value = kivo::models::AliasSpec::AutoResolve{{"no-such-*"}, {}, std::nullopt};
  table.insert_or_assign("none", none);
  kivo::models::ModelAlias newest;
  newest.spec.value = kivo::models::AliasSpec::AutoResolve{{"gpt-*"}, {}, std::nullopt};
  newest.description = "Newest GPT";
  table.insert_or_assign("newest", newest);
  kivo::models::catalog_cache::CatalogView view;
  kivo::models::CachedModel row;
  row.id = "gpt-5";
  row.provider = "openai";
  view.models.push_back(row);

  AliasRows rows = alias_rows(table, view);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.entries()[0].first, "big");
  EXPECT_EQ(rows.entries()[1].first, "newest");
  // Unset values stay in the object as null or an empty array, so a reader of the JSON finds the
  // same keys for an alias without a description or harness.
  EXPECT_EQ(test::json_text(alias_row_json(*rows.find("big"), table)),
            R"({"description":null,"harness":null,"harness_candidates":[],"mode":"pinned","model_id":"claude-opus-4",)"
            R"("name":"big","prompting":"think first","provider":"anthropic","resolved_model":"claude-opus-4"})");
  jsonio::Value automatic = alias_row_json(*rows.find("newest"), table);
  EXPECT_EQ(test::json_member(automatic, "mode"), jsonio::Value::string("auto-resolve"));
  EXPECT_EQ(test::json_member(automatic, "resolved_model"), jsonio::Value::string("gpt-5"));
  EXPECT_EQ(test::json_member(automatic, "description"), jsonio::Value::string("Newest GPT"));
}

}  // namespace
}  // namespace kivo::cli::models_inventory
