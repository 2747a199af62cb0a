/*
 * Checks how a partial model name is resolved through an alias table to one row of a catalog. An
 * alias found by prefix narrows the rows and may pass on its hints; otherwise the aliases that can
 * select rows are matched against the name. Among the rows that remain, the newest release date
 * decides. The tests share one constant catalog and build their own alias tables, so they can run
 * in any order.
 */
#include "models/model_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/alias_table.hpp"

namespace kivo::models::model_pattern_test {

using Texts = std::vector<std::string>;

CachedModel model_row(std::string id, std::string provider, std::optional<std::string> date,
                      std::optional<std::string> description = std::nullopt) {
  CachedModel out;
  out.id = std::move(id);
  out.provider = std::move(provider);
  out.release_date = std::move(date);
  out.description = std::move(description);
  return out;
}

ModelAlias pinned_alias(std::string model) {
  ModelAlias alias;
  alias.spec.value = AliasSpec::Pinned{std::move(model), std::nullopt};
  return alias;
}

// Two rows are bait. The `-latest` row has the newest Anthropic date, 2099, and the OpenRouter row
// repeats `claude-sonnet-4-5` with a later date, so a missing filter on either changes the answer.
const std::vector<CachedModel> k_catalog = {
    model_row("claude-sonnet-4-latest", "Anthropic", "2099-01-01", "Sonnet latest"),
    model_row("claude-sonnet-4", "Anthropic", "2025-05-01", "Sonnet 4"),
    model_row("claude-sonnet-4-5", "Anthropic", "2025-09-01", "Sonnet 4.5"),
    model_row("claude-sonnet-3-7", "Anthropic", "2025-02-01", "Sonnet 3.7"),
    model_row("claude-sonnet-4-5", "OpenRouter", "2030-01-01", "Sonnet elsewhere"),
    model_row("gpt-4o", "OpenAI", "2024-05-01", "GPT-4o"),
    model_row("gpt-5", "OpenAI", "2025-08-01", "GPT-5"),
};

TEST(ModelPatternTest, PrefixAliasIsTheLongestNameBeforeADash) {
  // The alias with an empty name must not act as a prefix of everything; the null results below
  // would fail if it did.
  AliasTable table{{"claude", pinned_alias("a")}, {"claude-sonnet", pinned_alias("b")}, {"", pinned_alias("c")}};
  const AliasTable::Entry* found = alias_for_model_prefix("claude-sonnet-4", table);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->first, "claude-sonnet");
  EXPECT_EQ(alias_for_model_prefix("claude-opus", table)->first, "claude");
  // The dash is required after the alias name, the name itself is not its own prefix, and case
  // matters.
  EXPECT_EQ(alias_for_model_prefix("claudette-1", table), nullptr);
  EXPECT_EQ(alias_for_model_prefix("claude", table), nullptr);
  EXPECT_EQ(alias_for_model_prefix("Claude-x", table), nullptr);
  AliasTable whole{{"claude-sonnet-4", pinned_alias("a")}};
  EXPECT_EQ(alias_for_model_prefix("claude-sonnet-4", whole), nullptr);
}

TEST(ModelPatternTest, BuiltinsResolveAPartialName) {
  AliasTable table = builtin_aliases();
  // Three Anthropic ids contain `sonnet-4`. Without the `-latest` one, 2025-09-01 beats
  // 2025-05-01, which leaves `claude-sonnet-4-5`.
  std::optional<ResolvedModelAlias> resolved = alias_from_model_pattern("sonnet-4", table, k_catalog);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->name, "sonnet-4");
  // The built-in sonnet chooses among Anthropic rows without -latest.
  EXPECT_EQ(resolved->model_id, "claude-sonnet-4-5");
  EXPECT_EQ(resolved->provider, "anthropic");
  EXPECT_EQ(resolved->description, "Sonnet 4.5");
  EXPECT_EQ(resolved->harness_candidates, (Texts{"claude", "codex", "pi", "cursor", "opencode"}));
  // Candidates are listed in order of preference, but no harness is chosen at this stage.
  EXPECT_EQ(resolved->harness, std::nullopt);
  EXPECT_EQ(resolved->harness_source, HarnessSource::Unavailable);
  EXPECT_EQ(resolved->prompting, std::nullopt);
  EXPECT_EQ(resolved->default_effort, std::nullopt);

  // gpt only chooses among gpt-5 ids, so gpt-4o is no alias's row.
  EXPECT_EQ(alias_from_model_pattern("gpt-4o", table, k_catalog), std::nullopt);
  // Patterns are case-sensitive.
  EXPECT_EQ(alias_from_model_pattern("Sonnet", table, k_catalog), std::nullopt);
  EXPECT_EQ(alias_from_model_pattern("sonnet-4", table, {}), std::nullopt);
  // A star makes the name the pattern itself.
  EXPECT_EQ(alias_from_model_pattern("claude-sonnet-3*", table, k_catalog)->model_id, "claude-sonnet-3-7");
  // With a star the pattern has to match the whole id, and no id starts with `sonnet-3`.
  EXPECT_EQ(alias_from_model_pattern("sonnet-3*", table, k_catalog), std::nullopt);
}

TEST(ModelPatternTest, PinnedPrefixAliasGathersItsProviderAndPassesOnItsHints) {
  ModelAlias claude = pinned_alias("claude-opus-4-1");
  claude.default_effort = "high";
  claude.autocompact = 120000;
  claude.autocompact_pct = 70;
  claude.prompting = "be brief";
  claude.description = "the alias's own text";
  AliasTable table{{"claude", claude}};

  // The pinned model `claude-opus-4-1` is not in the catalog and is not returned; it only supplies
  // the provider whose rows are searched.
  std::optional<ResolvedModelAlias> resolved = alias_from_model_pattern("claude-sonnet", table, k_catalog);
  ASSERT_TRUE(resolved);
  // Stage one takes every Anthropic row, -latest included; OpenRouter's newer row is another provider's.
  EXPECT_EQ(resolved->model_id, "claude-sonnet-4-latest");
  EXPECT_EQ(resolved->provider, "anthropic");
  // The description comes from the chosen row, not from the alias.
  EXPECT_EQ(resolved->description, "Sonnet latest");
  EXPECT_EQ(resolved->default_effort, "high");
  EXPECT_EQ(resolved->autocompact, 120000u);
  EXPECT_EQ(resolved->autocompact_pct, 70);
  EXPECT_EQ(resolved->prompting, "be brief");

  // An auto-resolving prefix alias passes on its prompting only.
  ModelAlias sonnet;
  sonnet.spec.value = AliasSpec::AutoResolve{{"*sonnet*"}, {}, "anthropic"};
  sonnet.default_effort = "low";
  sonnet.prompting = "plan first";
  AliasTable automatic{{"claude", sonnet}};
  resolved = alias_from_model_pattern("claude-sonnet", automatic, k_catalog);
  ASSERT_TRUE(resolved);
  // Through an auto-resolving alias the `-latest` row is passed over again, so the 2025-09-01 row
  // wins despite the 2099 date.
  EXPECT_EQ(resolved->model_id, "claude-sonnet-4-5");
  EXPECT_EQ(resolved->prompting, "plan first");
  EXPECT_EQ(resolved->default_effort, std::nullopt);
}

TEST(ModelPatternTest, ProviderIsLoweredAndPicksItsHarnesses) {
  ModelAlias any;
  // With no provider given, rows of any provider may match. Here `gpt-5` from 2025-08 beats
  // `gpt-4o` from 2024-05.
  any.spec.value = AliasSpec::AutoResolve{{"gpt-*"}, {}, std::nullopt};
  AliasTable table{{"any", any}};
  std::optional<ResolvedModelAlias> resolved = alias_from_model_pattern("gpt", table, k_catalog);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->model_id, "gpt-5");
  EXPECT_EQ(resolved->provider, "openai");
  EXPECT_EQ(resolved->harness_candidates, (Texts{"codex", "claude", "pi", "cursor", "opencode"}));

  // A pinned alias with match patterns selects like an automatic one, its
  // provider guessed from its model; a plain pinned alias selects nothing.
  ModelAlias matched;
  // The patterns select the row, not the pinned name: the alias is pinned to `gpt-5` but its
  // pattern `gpt-4*` yields `gpt-4o`.
  matched.spec.value = AliasSpec::PinnedMatch{"gpt-5", {"gpt-4*"}, {}, std::nullopt};
  AliasTable pinned_only{{"p", pinned_alias("gpt-4o")}, {"m", matched}};
  EXPECT_EQ(alias_from_model_pattern("4o", pinned_only, k_catalog)->model_id, "gpt-4o");
  // The same pinned alias as before, now without the matching one, shows that the earlier hit did
  // not come from it.
  AliasTable plain{{"p", pinned_alias("gpt-4o")}};
  EXPECT_EQ(alias_from_model_pattern("4o", plain, k_catalog), std::nullopt);
}

}  // namespace kivo::models::model_pattern_test
