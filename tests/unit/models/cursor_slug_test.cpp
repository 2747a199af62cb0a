/*
 * Checks how a model name and an effort pick one slug out of a listing the caller supplies.
 * Resolver answers are flattened to text, so that successes and errors can share one expected
 * column in a table. Further tests compare the returned candidates with the two listing filters,
 * then probe the family and effort predicates that tell neighbouring names apart.
 */
#include "models/cursor_slug.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::models::cursor_slug_test {

using Slugs = std::vector<std::string>;

// The answer as text: the slug, or the error kind (with its carried texts).
std::string outcome(const error::Result<CursorSlug, CursorSlugError>& answer) {
  if (answer) {
    return answer->slug;
  }
  // The last branch takes whatever kind is left, so a new error kind without `model_id` and
  // `effort` stops this from compiling. The decay is needed because `kind` is a const reference,
  // which would equal none of the named types.
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, CursorSlugError::NoSlugs>) {
          return "NoSlugs";
        } else if constexpr (std::is_same_v<Kind, CursorSlugError::NoMatchingSlug>) {
          return "NoMatchingSlug";
        } else {
          return "NoEffortVariant(" + kind.model_id + "," + kind.effort + ")";
        }
      },
      answer.error().value);
}

TEST(CursorSlugTest, ResolvesTheSlugForAnEffort) {
  const Slugs gpt5 = {"gpt-5", "gpt-5-high", "gpt-5-low", "gpt-5-codex", "gpt-5-codex-high"};
  const Slugs claude = {"claude-4.5-sonnet-high", "claude-4.5-sonnet-thinking-high"};
  struct Case {
    const char* model;
    const char* effort;
    Slugs listing;
    std::string expected;
  };
  // A thinking variant beats the plain one although it is listed second, and `High` matches in
  // lower case. An empty listing and a listing without the family are different errors.
  const Case cases[] = {
      {"gpt-5", "high", gpt5, "gpt-5-high"},
      {"gpt-5", "medium", gpt5, "gpt-5"},
      {"gpt-5", "xhigh", gpt5, "NoEffortVariant(gpt-5,xhigh)"},
      {"claude-4.5-sonnet", "High", claude, "claude-4.5-sonnet-thinking-high"},
      {"gpt-4.5-sonnet", "high", claude, "NoMatchingSlug"},
      {"gpt-5", "high", {}, "NoSlugs"},
      {"composer-1", "high", {"composer-1", "composer-1-preview"}, "composer-1"},
      {"gpt-5", "high", {"gpt-5-low"}, "NoEffortVariant(gpt-5,high)"},
      // No variants at all: the bare slug serves every effort.
      {"gpt-5", "high", {"gpt-5"}, "gpt-5"},
      {"GPT-5.1", "high", {"gpt-5-1", "gpt-5.1-high"}, "gpt-5.1-high"},
      {"GPT-5.1", "auto", {"gpt-5.1-high", "gpt-5-1"}, "gpt-5-1"},
      // A suffixless effort needs the bare slug.
      {"gpt-5", "default", {"gpt-5-high"}, "NoEffortVariant(gpt-5,default)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_cursor_slug(c.model, c.effort, c.listing)), c.expected)
        << c.model << " at " << c.effort;
  }
}

TEST(CursorSlugTest, CandidatesAreTheWholeFamilyAsListed) {
  const Slugs listing = {"gpt-5.1-high", "gpt-50", "GPT-5-1", "gpt-5-1-codex", "gpt-5-1"};
  auto answer = resolve_cursor_slug("gpt-5.1", "high", listing);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->slug, "gpt-5.1-high");
  // `gpt-50` drops out because a digit follows the name. Dots and dashes count as equal, while the
  // listed order and spelling survive.
  EXPECT_EQ(answer->candidates, (Slugs{"gpt-5.1-high", "GPT-5-1", "gpt-5-1-codex", "gpt-5-1"}));
  EXPECT_EQ(filter_matching_slugs("gpt-5.1", listing), answer->candidates);
  EXPECT_EQ(expand_thinking_variants(listing, "gpt-5-1"), answer->candidates);
  // Duplicates are kept, not merged.
  EXPECT_EQ(filter_matching_slugs("gpt-5", Slugs{"gpt-5", "gpt-5"}), (Slugs{"gpt-5", "gpt-5"}));
}

TEST(CursorSlugTest, FamilyAndEffortTests) {
  struct Case {
    const char* test;
    const char* slug;
    bool expected;
  };
  // `medium` and `none` are met by the bare slug. `highest` shows that an effort must be a whole
  // segment.
  const Case cases[] = {
      {"family", "gpt-50", false},
      {"family", "gpt5", false},
      {"family", "gpt-5", true},
      {"family", "gpt-5-mini", true},
      {"family", "GPT-5.MINI", true},
      {"high", "gpt-5-high", true},
      {"high", "gpt-5-codex-high", true},
      {"high", "gpt-5-codex-high-fast", true},
      {"high", "gpt-5-high-fast", false},
      {"high", "gpt-5-highest", false},
      {"high", "gpt-5", false},
      {"high", "gpt-50-high", false},
      {"medium", "gpt-5", true},
      {"none", "GPT-5", true},
  };
  for (const Case& c : cases) {
    std::string_view test = c.test;
    bool got = test == "family" ? slug_in_family("gpt-5", c.slug) : slug_has_effort("gpt-5", test, c.slug);
    EXPECT_EQ(got, c.expected) << c.test << " " << c.slug;
  }
}

}  // namespace kivo::models::cursor_slug_test
