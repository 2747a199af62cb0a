/*
 * Checks how one model id is chosen from a list of catalog rows. Rows are first filtered by
 * provider, by patterns that must all match and by patterns that must not; the remaining ones are
 * ranked by date, then by id length, then by id. Ids ending in "-latest" are passed over, and no
 * surviving row means no answer. The glob matcher is tested alone first, then the filter and
 * ranking, and finally the built-in aliases against a small catalog.
 */
#include "models/catalog_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/alias_resolution.hpp"
#include "models/alias_table.hpp"

namespace kivo::models::catalog_choice_test {

using Texts = std::vector<std::string>;

// The date is optional because undated rows have a rule of their own: they rank behind dated ones.
CachedModel row(std::string id, std::string provider, std::optional<std::string> date = std::nullopt) {
  CachedModel out;
  out.id = std::move(id);
  out.provider = std::move(provider);
  out.release_date = std::move(date);
  return out;
}

TEST(GlobMatchTest, StarIsTheOnlyWildcard) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // The pattern must cover the whole text, case counts, and a question mark is an ordinary
  // character. Neighbouring stars act as one. Literal parts may not share characters, so "a*a"
  // needs two letters; likewise "a*bc*bc" fits "abcbc" with both stars empty, but "abc" has only
  // one "bc" to offer.
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "anything", true},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"a*a", "aba", true},
      {"gpt-5*", "gpt-5-mini", true},
      {"gpt-5*", "GPT-5", false},
      {"*sonnet*", "claude-sonnet-4", true},
      {"*-mini", "gpt-5-mini", true},
      {"*-mini", "gpt-5-mini-x", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "acb", false},
      {"a*bc*bc", "abcbc", true},
      {"a*bc*bc", "abc", false},
      {"*x**y*", "1x2y3", true},
      {"*x**y*", "1y2x3", false},
      {"a?", "a?", true},
      {"a?", "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.expected) << "'" << c.pattern << "' against '" << c.text << "'";
  }
}

TEST(AutoResolveTest, NewestThenShorterThenSmallerIdUndatedLast) {
  struct Case {
    const char* what;
    std::vector<CachedModel> rows;
    std::optional<std::string> expected;
  };
  // Dates are compared as text, so "2025-05" is a prefix of "2025-05-01" and counts as older. The
  // undated "m" loses despite its shorter id, since length matters only between equal dates. The
  // "-latest" exclusion is case-sensitive, so "m-LATEST" stays in and wins by its date.
  const Case cases[] = {
      {"newer date", {row("m-old", "p", "2025-05-01"), row("m-new", "p", "2025-10-01")}, "m-new"},
      {"shorter id", {row("m-long", "p", "2025-05-01"), row("m-x", "p", "2025-05-01")}, "m-x"},
      {"smaller id", {row("m-b", "p", "2025-05-01"), row("m-a", "p", "2025-05-01")}, "m-a"},
      {"undated last", {row("m", "p"), row("m-dated-long", "p", "2025-01-01")}, "m-dated-long"},
      {"prefix date lower", {row("m-1", "p", "2025-05-01"), row("m-2", "p", "2025-05")}, "m-1"},
      {"latest never", {row("m-latest", "p", "2099-01-01")}, std::nullopt},
      {"latest skipped", {row("m-latest", "p", "2099-01-01"), row("m-1", "p", "2000-01-01")}, "m-1"},
      {"latest is case-sensitive", {row("m-LATEST", "p", "2099-01-01"), row("m-1", "p")}, "m-LATEST"},
      {"empty catalog", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The pattern fits each row in the table, which leaves the outcome to the ranking and the
    // "-latest" rule.
    EXPECT_EQ(auto_resolve(std::nullopt, Texts{"m*"}, {}, c.rows), c.expected) << c.what;
  }
}

TEST(AutoResolveTest, ProviderFoldsAsciiCaseOnly) {
  // The provider must be equal apart from ASCII case: a leading space is not trimmed and a longer
  // name with the same start does not count. Without a provider nothing is filtered, so the last
  // check falls to the smaller id, "b".
  std::vector<CachedModel> rows = {row("a", "Anthropic"), row("b", " anthropic"), row("c", "anthropic-claude")};
  EXPECT_EQ(auto_resolve(std::string("anthropic"), {}, {}, rows), "a");
  std::vector<CachedModel> others = {row("b", " anthropic"), row("c", "anthropic-claude")};
  EXPECT_EQ(auto_resolve(std::string("anthropic"), {}, {}, others), std::nullopt);
  EXPECT_EQ(auto_resolve(std::nullopt, {}, {}, others), "b");
}

TEST(AutoResolveTest, EveryMatchAndNoExcludePattern) {
  std::vector<CachedModel> rows = {row("gemini-2.5-flash", "Google", "2025-09-01"),
                                   row("gemini-2.5-pro-customtools", "Google", "2025-09-01"),
                                   row("gemini-2.5-pro", "Google", "2025-06-01"),
                                   row("old-gemini-pro", "Google", "2026-01-01")};
  // "old-gemini-pro" fails the first pattern, the flash model fails the second and the customtools
  // one is excluded, so the row with the oldest date wins. In the next check the exclusion hits
  // all four rows.
  EXPECT_EQ(auto_resolve(std::string("google"), Texts{"gemini*", "*pro*"}, Texts{"*-customtools"}, rows),
            "gemini-2.5-pro");
  EXPECT_EQ(auto_resolve(std::nullopt, Texts{}, Texts{"*gemini*"}, rows), std::nullopt);
}

// A small catalog where the dated rows tie, so the built-ins' patterns and
// the id tie-breaks decide.
TEST(BuiltinAliasesTest, ChooseFromASmallCatalog) {
  const std::string date = "2025-08-01";
  // The rows dated 2099 are traps: two end in "-latest" and one is a Claude name under the wrong
  // provider. Among the tied rows the shorter id decides, for example "claude-opus-4-1" over
  // "claude-opus-4-1-pro", and "gpt-5-pro" with 9 characters over "gpt-5-mini" and "gpt-5-chat"
  // with 10.
  std::vector<CachedModel> rows = {
      row("claude-opus-4-latest", "Anthropic", "2099-01-01"),
      row("claude-opus-4-1", "Anthropic", date),
      row("claude-opus-4-1-pro", "Anthropic", date),
      row("claude-sonnet-4-5", "Anthropic", date),
      row("claude-sonnet-4-5-mini", "Anthropic", date),
      row("claude-haiku-4-5", "Anthropic", date),
      row("claude-haiku-old", "OpenAI", "2099-01-01"),
      row("gpt-5-codex-mini", "OpenAI", date),
      row("gpt-5-codex", "OpenAI", date),
      row("gpt-5-codex-max", "OpenAI", date),
      row("gpt-5-mini", "OpenAI", date),
      row("gpt-5-pro", "OpenAI", date),
      row("gpt-5-chat", "OpenAI", date),
      row("gpt-5-latest", "OpenAI", "2099-01-01"),
      row("gemini-2.5-pro", "Google", date),
      row("gemini-2.5-flash", "Google", date),
      row("gemini-pro-customtools", "Google", date),
      row("old-gemini-pro", "Google", date),
  };
  const std::pair<const char*, const char*> expected[] = {
      {"opus", "claude-opus-4-1"},    {"sonnet", "claude-sonnet-4-5"}, {"haiku", "claude-haiku-4-5"},
      {"codex", "gpt-5-codex"},       {"gpt", "gpt-5-pro"},            {"gemini", "gemini-2.5-pro"},
  };
  AliasTable table = builtin_aliases();
  // Equal sizes keep the indexed lookup below within range and show that there are no further
  // built-ins. The loop then checks the order of the table as well as the lookup by name.
  ASSERT_EQ(table.size(), std::size(expected));
  std::size_t i = 0;
  for (const auto& [name, model] : expected) {
    EXPECT_EQ(table.entries()[i++].first, name);
    const ModelAlias* alias = table.find(name);
    ASSERT_NE(alias, nullptr) << name;
    EXPECT_EQ(resolve_alias_model_id(*alias, rows), model) << name;
  }
}

}  // namespace kivo::models::catalog_choice_test
