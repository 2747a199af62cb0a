/*
 * Pins how model listings become a ranked choice. A token is matched against provider/model slugs,
 * a provider constraint then filters the matches, and ordering rules pick one of what is left; the
 * three stages are compared together as one RankedCandidates value. The opencode and catalog
 * rankers share one table because they must agree, and the pi ranker is checked on a set. The last
 * test covers the provider comparisons on their own.
 */
#include "routing/ranking.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo::routing::ranking_test {
namespace {

using Texts = std::vector<std::string>;

TEST(RankingTest, MatchesFiltersAndChoosesByTheRankingRules) {
  struct Case {
    const char* label;
    const char* token;
    // The constraint removes candidates, while the preference below only influences which of the
    // remaining ones is chosen.
    std::optional<std::string_view> constraint;
    std::optional<std::string_view> preferred;
    // Provider order from the settings; when it is empty, provider names decide in byte order.
    Texts order;
    Texts listed;
    // Holds the matches, the matches that satisfy the constraint, and the chosen slug, in that
    // order. Both lists are in byte order whatever the ranking says: with the order openai,
    // anthropic the lists still start with "anthropic/x", and only the choice is "openai/x".
    RankedCandidates expected;
  };
  // Matching treats "4.5" and "4-5" as one version, and "4-5" sorts first because '-' precedes '.'
  // in byte order. Byte order also puts "OpenAI/x" before "openai-codex/x", so where the latter is
  // chosen, a preference has overruled the spelling. In the last case "openai" takes the place of
  // the entry "OpenAI-Codex" and so beats "anthropic", which is in no entry.
  const Case cases[] = {
      {"two spellings of one id, in byte order",
       "claude-sonnet-4-5",
       std::nullopt,
       std::nullopt,
       {},
       {"anthropic/claude-sonnet-4.5", "anthropic/claude-sonnet-4-5"},
       {{"anthropic/claude-sonnet-4-5", "anthropic/claude-sonnet-4.5"},
        {"anthropic/claude-sonnet-4-5", "anthropic/claude-sonnet-4.5"},
        "anthropic/claude-sonnet-4-5"}},
      {"the whole text matches a qualified token",
       "OpenAI/GPT-5",
       std::nullopt,
       std::nullopt,
       {},
       {"gpt-5", "/gpt-5", "openai/", "openai/gpt-5"},
       {{"openai/gpt-5"}, {"openai/gpt-5"}, "openai/gpt-5"}},
      {"texts without both sides are never candidates",
       "gpt-5",
       std::nullopt,
       std::nullopt,
       {},
       {"gpt-5", "/gpt-5", "openai/", "openai/gpt-5.0"},
       {{}, {}, std::nullopt}},
      {"the provider order comes first",
       "x",
       std::nullopt,
       std::nullopt,
       {"openai", "anthropic"},
       {"anthropic/x", "openai/x"},
       {{"anthropic/x", "openai/x"}, {"anthropic/x", "openai/x"}, "openai/x"}},
      {"without an order, providers in byte order",
       "x",
       std::nullopt,
       std::nullopt,
       {},
       {"openai/x", "anthropic/x"},
       {{"anthropic/x", "openai/x"}, {"anthropic/x", "openai/x"}, "anthropic/x"}},
      {"the provider key comes before the preferred provider",
       "x",
       std::nullopt,
       "openai",
       {},
       {"openai/x", "anthropic/x"},
       {{"anthropic/x", "openai/x"}, {"anthropic/x", "openai/x"}, "anthropic/x"}},
      {"a constraint differing from the preference orders by its spelling",
       "x",
       "openai",
       std::nullopt,
       {},
       {"openai-codex/x", "openai/x"},
       {{"openai-codex/x", "openai/x"}, {"openai-codex/x", "openai/x"}, "openai/x"}},
      {"a constraint equal to the preference orders by provider",
       "x",
       "openai",
       " OpenAI ",
       {},
       {"openai/x", "openai-codex/x"},
       {{"openai-codex/x", "openai/x"}, {"openai-codex/x", "openai/x"}, "openai-codex/x"}},
      {"a longer spelling of the preferred provider goes first",
       "x",
       std::nullopt,
       "openai",
       {},
       {"OpenAI/x", "openai-codex/x"},
       {{"OpenAI/x", "openai-codex/x"}, {"OpenAI/x", "openai-codex/x"}, "openai-codex/x"}},
      {"a preference spelled Unknown is none",
       "x",
       std::nullopt,
       "Unknown",
       {},
       {"OpenAI/x", "openai-codex/x"},
       {{"OpenAI/x", "openai-codex/x"}, {"OpenAI/x", "openai-codex/x"}, "OpenAI/x"}},
      {"a blank preference is none",
       "x",
       std::nullopt,
       "   ",
       {},
       {"openai-codex/x", "OpenAI/x"},
       {{"OpenAI/x", "openai-codex/x"}, {"OpenAI/x", "openai-codex/x"}, "OpenAI/x"}},
      {"a constraint no candidate satisfies",
       "x",
       "anthropic",
       std::nullopt,
       {},
       {"openai/x", "openai-codex/x"},
       {{"openai-codex/x", "openai/x"}, {}, std::nullopt}},
      {"a blank constraint keeps only blank providers",
       "x",
       "  ",
       std::nullopt,
       {},
       {"openai/x", " /x"},
       {{" /x", "openai/x"}, {" /x"}, " /x"}},
      {"a slug listed twice counts twice",
       "gpt-5",
       std::nullopt,
       std::nullopt,
       {},
       {"openai/gpt-5", "azure/gpt-5", "openai/gpt-5"},
       {{"azure/gpt-5", "openai/gpt-5", "openai/gpt-5"},
        {"azure/gpt-5", "openai/gpt-5", "openai/gpt-5"},
        "azure/gpt-5"}},
      {"providers outside the order go after it",
       "x",
       std::nullopt,
       std::nullopt,
       {"mistral", "OpenAI-Codex"},
       {"anthropic/x", "openai/x"},
       {{"anthropic/x", "openai/x"}, {"anthropic/x", "openai/x"}, "openai/x"}},
  };
  for (const Case& c : cases) {
    // The label is streamed so that a failure names its case, since both rankers run inside one
    // loop.
    EXPECT_EQ(rank_opencode_candidates(c.token, c.constraint, c.preferred, c.order, c.listed), c.expected)
        << c.label;
    EXPECT_EQ(rank_catalog_candidates(c.token, c.constraint, c.preferred, c.order, c.listed), c.expected)
        << c.label;
  }
}

TEST(RankingTest, PiListingOrderDoesNotMatter) {
  // A std::set is already sorted and free of repeats, so the order in which slugs were inserted
  // cannot reach the ranker. The token differs from the slugs in case only, and "google/gemini"
  // drops out at the matching stage.
  std::set<std::string> listed = {"openai/gpt-5", "anthropic/gpt-5", "google/gemini"};
  RankedCandidates ranked = rank_pi_candidates("GPT-5", std::nullopt, std::nullopt, {}, listed);
  EXPECT_EQ(ranked, (RankedCandidates{{"anthropic/gpt-5", "openai/gpt-5"},
                                      {"anthropic/gpt-5", "openai/gpt-5"},
                                      "anthropic/gpt-5"}));
}

TEST(RankingTest, PositionsAndProviderMatches) {
  const Texts order = {"anthropic", "openai"};
  // Positions count from zero. The name is stripped of outer blanks, compared without case, and
  // matched by provider family, so " OpenAI-Codex " finds the entry "openai" at 1.
  EXPECT_EQ(preference_position(" OpenAI-Codex ", order), 1u);
  EXPECT_EQ(preference_position("anthropic-claude", order), 0u);
  // A provider outside the order has no position at all, which is different from position 0.
  EXPECT_EQ(preference_position("mistral", order), std::nullopt);
  EXPECT_EQ(preference_position("openai", {}), std::nullopt);

  EXPECT_TRUE(provider_matches("openai", std::nullopt));
  // A blank constraint lets this provider pass, whereas the ranking case with a blank constraint
  // keeps only blank providers.
  EXPECT_TRUE(provider_matches("openai-codex", " "));
  EXPECT_TRUE(provider_matches(" OpenAI ", "openai"));
  EXPECT_TRUE(provider_matches("anthropic", "openai"));
  EXPECT_TRUE(provider_matches("openai", "openai-codex"));
  EXPECT_FALSE(provider_matches("openai-codex", "openai"));
}

}  // namespace
}  // namespace kivo::routing::ranking_test
