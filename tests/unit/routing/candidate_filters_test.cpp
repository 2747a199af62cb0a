/*
 * Pins how candidates are narrowed by permitted harness, provider, known harness name and model
 * slug. The two routing filters edit the vector they are given, so the harness cases each take a
 * fresh copy of one list, while the models helpers return a new list. Survivors keep their order
 * and spelling, and the expectations compare both.
 */
#include "routing/candidate_filters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/candidate_filters.hpp"

namespace kivo::routing::candidate_filters_test {
namespace {

using types::Harness;
using Texts = std::vector<std::string>;

Texts names_of(const std::vector<HarnessCandidate>& candidates) {
  Texts names;
  for (const HarnessCandidate& candidate : candidates) {
    names.push_back(candidate.harness);
  }
  return names;
}

TEST(CandidateFiltersTest, PermittedHarnessNames) {
  // The list holds a repeated "claude", an unrecognised "zed" and " Claude" with a leading blank.
  // Recognition ignores case and that blank, but duplicates compare by exact text, so " Claude"
  // stays beside "claude".
  const std::vector<HarnessCandidate> list = {
      {std::nullopt, "claude", RouteSource::Alias}, {0, "codex", RouteSource::ConfigOrder},
      {1, "claude", RouteSource::ConfigOrder},      {std::nullopt, "pi", RouteSource::Provider},
      {std::nullopt, "zed", RouteSource::Provider}, {std::nullopt, " Claude", RouteSource::Provider}};
  struct Case {
    const char* label;
    // No value means no limit, whereas an empty set permits nothing.
    std::optional<std::set<Harness>> linked;
    std::vector<Harness> excluded;
    Texts expected;
  };
  const Case cases[] = {
      {"pi excluded", std::nullopt, {Harness::Pi}, {"claude", "codex", " Claude"}},
      {"only codex linked", std::set<Harness>{Harness::Codex}, {}, {"codex"}},
      {"an empty link set", std::set<Harness>{}, {}, {}},
      {"no constraint", std::nullopt, {}, {"claude", "codex", "pi", " Claude"}},
  };
  for (const Case& c : cases) {
    RouteRequest request;
    request.linked_harnesses = c.linked;
    request.excluded_harnesses = c.excluded;
    std::vector<HarnessCandidate> candidates = list;
    std::set<std::string, std::less<>> seen;
    permitted_harness_names(candidates, request, seen);
    EXPECT_EQ(names_of(candidates), c.expected) << c.label;
    // The set starts empty and must end up with just the survivors' names, so a dropped name such
    // as "zed" must not be recorded.
    EXPECT_EQ(seen, (std::set<std::string, std::less<>>(c.expected.begin(), c.expected.end()))) << c.label;
  }

  // The first of two equal names keeps its position and source.
  RouteRequest request;
  std::vector<HarnessCandidate> candidates = list;
  std::set<std::string, std::less<>> seen;
  permitted_harness_names(candidates, request, seen);
  EXPECT_EQ(candidates.front(), (HarnessCandidate{std::nullopt, "claude", RouteSource::Alias}));
  EXPECT_EQ(candidates[1], (HarnessCandidate{0, "codex", RouteSource::ConfigOrder}));
}

TEST(CandidateFiltersTest, RetainProviderCandidates) {
  std::vector<ModelCandidate> candidates = {{" openai ", " openai /x"},
                                            {"openai-codex", "openai-codex/x"},
                                            {"anthropic", "anthropic/x"},
                                            {"OPENAI", "OPENAI/x"}};
  // The comparison ignores case and outer blanks and takes "openai-codex" as openai, but the kept
  // entries are not rewritten.
  retain_provider_candidates(candidates, "OpenAI");
  EXPECT_EQ(candidates, (std::vector<ModelCandidate>{
                            {" openai ", " openai /x"}, {"openai-codex", "openai-codex/x"}, {"OPENAI", "OPENAI/x"}}));
  std::vector<ModelCandidate> none;
  retain_provider_candidates(none, "openai");
  EXPECT_TRUE(none.empty());
}

TEST(CandidateFiltersTest, KnownHarnessesAndSlugVariants) {
  const Texts names = {" Claude", "gemini", "cursor", "cursor"};
  // Repeats survive here: "cursor" stays twice, unlike in permitted_harness_names.
  EXPECT_EQ(models::filter_known_harnesses(names, std::nullopt), (Texts{" Claude", "cursor", "cursor"}));
  EXPECT_EQ(models::filter_known_harnesses(names, std::set<Harness>{Harness::Codex}), Texts{});
  EXPECT_EQ(models::filter_known_harnesses(names, std::set<Harness>{Harness::Claude}), Texts{" Claude"});

  const Texts listing = {"gpt-5", "GPT-5-High", "gpt-5.1", "gpt-50"};
  // A variant has to continue with a separator: "gpt-5.1" and "GPT-5-High" match "gpt-5", but
  // "gpt-50" goes on with a digit and does not.
  EXPECT_EQ(models::collect_slug_variants(listing, "gpt-5"), (Texts{"gpt-5", "GPT-5-High", "gpt-5.1"}));
  EXPECT_EQ(models::collect_slug_variants(listing, "sonnet"), Texts{});
}

}  // namespace
}  // namespace kivo::routing::candidate_filters_test
