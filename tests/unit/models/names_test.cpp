/*
 * Checks the model-name helpers and the choice of a harness model id against literal expected
 * answers. A table of function names, inputs and answers runs through one dispatcher, which turns
 * booleans and optionals into text so that a single loop can compare them all. Catalog keys and
 * the row match input are built directly in tests of their own. The harness model choice is a
 * parameterised suite in which each table row carries its arguments along with the whole expected
 * result.
 */
#include "models/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/harness_model_id.hpp"

namespace kivo::models::names_test {

using types::Harness;

// One name function applied to `input`, its answer as text.
std::string apply(std::string_view function, std::string_view input, std::string_view other = "") {
  auto yes_no = [](bool value) { return std::string(value ? "true" : "false"); };
  if (function == "model_id") {
    return normalize_model_id(input);
  }
  // Only the two comparators read `other`; for the remaining functions a row's third column is
  // ignored.
  if (function == "model_eq") {
    return yes_no(model_id_eq(input, other));
  }
  if (function == "slug") {
    return normalize_slug(input);
  }
  if (function == "provider") {
    return normalize_provider(input);
  }
  if (function == "provider_eq") {
    return yes_no(provider_eq(input, other));
  }
  if (function == "known") {
    return yes_no(is_known_provider(input));
  }
  if (function == "split") {
    std::optional<ProviderPrefix> prefix = split_provider_prefix(input);
    if (!prefix) {
      return "none";
    }
    // The returned text holds only the two parts, so `whole` has to be checked here. EXPECT rather
    // than ASSERT, because ASSERT returns without a value and does not compile in a function that
    // returns a string.
    EXPECT_EQ(prefix->whole, input);
    return std::string(prefix->provider) + "|" + std::string(prefix->model);
  }
  // A misspelt function name fails the test by itself. Without this, a row that expects "" would
  // pass on the empty string returned below.
  ADD_FAILURE() << "no function " << function;
  return "";
}

TEST(ModelNamesTest, NormalisersAndComparators) {
  struct Case {
    const char* function;
    const char* input;
    const char* other;
    const char* expected;
  };
  // Inputs outside ASCII are spelled as UTF-8 bytes. A hex escape takes in all hex digits that
  // follow it, so a byte followed by a digit or by a letter from a to f needs the literal split in
  // two; the `T` in `\x89T` ends the escape because it is no hex digit.
  const Case cases[] = {
      // Model ids: all of Unicode lowered, '.' as '-', nothing trimmed or collapsed.
      {"model_id", "Claude-Sonnet-4.5", "", "claude-sonnet-4-5"},
      // Sigma is final before a non-letter, not before a letter ('.' is skipped over).
      {"model_id", "\xCE\xA3\xCE\x91\xCE\xA3.5", "", "\xCF\x83\xCE\xB1\xCF\x82-5"},  // ΣΑΣ.5 -> σας-5
      {"model_id", "\xCE\xA3\xCE\x91\xCE\xA3.X", "", "\xCF\x83\xCE\xB1\xCF\x83-x"},  // ΣΑΣ.X -> σασ-x
      {"model_id", "\xC3\x89T\xC3\x89", "", "\xC3\xA9t\xC3\xA9"},                    // ÉTÉ -> été
      {"model_id", " GPT..5", "", " gpt--5"},
      {"model_eq", " gpt-5", "gpt-5", "false"},
      {"model_eq", "GPT-5.1", "gpt-5-1", "true"},
      // Slugs: ASCII only.
      {"slug", "GPT-5.1-Codex", "", "gpt-5-1-codex"},
      {"slug", "a..b", "", "a--b"},
      {"slug", "\xC3\x84-X", "", "\xC3\x84-x"},  // Ä keeps its case
      // Providers: trimmed, ASCII-lowered, two spellings mapped whole.
      {"provider", " \tOpenAI-Codex\xE2\x80\x83", "", "openai"},  // an em space after it
      {"provider", "ANTHROPIC-CLAUDE", "", "anthropic"},
      {"provider", "openai-codex-mini", "", "openai-codex-mini"},
      {"provider", "Mistral.AI", "", "mistral.ai"},
      {"provider", "", "", ""},
      {"provider_eq", "openai", " OpenAI-Codex ", "true"},
      {"provider_eq", "openai", "openai-codex-mini", "false"},
      {"known", "", "", "false"},
      {"known", "   ", "", "false"},
      {"known", "Unknown", "", "false"},
      {"known", " unknown ", "", "false"},
      {"known", "unknowns", "", "true"},
      {"known", "openai", "", "true"},
      // Provider prefixes: views of the argument, untrimmed.
      {"split", "openai/gpt-5", "", "openai|gpt-5"},
      {"split", "a/b/c", "", "a|b/c"},
      {"split", " openai /gpt-5", "", " openai |gpt-5"},
      {"split", "/gpt-5", "", "none"},
      {"split", "openai/", "", "none"},
      {"split", "gpt-5", "", "none"},
  };
  for (const Case& c : cases) {
    // The left side is a std::string, so the C string is compared by content and not by address.
    // All rows share this line, hence the function and input in the message.
    EXPECT_EQ(apply(c.function, c.input, c.other), c.expected) << c.function << "(" << c.input << ")";
  }
}

TEST(ModelNamesTest, CatalogKeysNormaliseOnlyTheProvider) {
  std::vector<CachedModel> rows(2);
  // The capitals and the '.' would change if the id went through the model normaliser; the
  // expected key keeps both.
  rows[0].id = "Claude-Opus-4.1";
  rows[0].provider = "Anthropic";
  rows[1].id = "gpt-5";
  rows[1].provider = " OpenAI-Codex";
  // The entry already present shows that the push appends and does not replace: three keys are
  // expected from two rows.
  std::vector<std::string> keys = {"first"};
  push_catalog_model_keys(rows, keys);
  // The parentheses around the expected vector are needed because the preprocessor would split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "anthropic/Claude-Opus-4.1", "openai/gpt-5"}));
  EXPECT_EQ(catalog_model_keys(rows), (std::vector<std::string>{"anthropic/Claude-Opus-4.1", "openai/gpt-5"}));
}

TEST(ModelNamesTest, RowMatchInputCopiesTheFourFields) {
  // The id, the model and the provider are given in mixed case, so any normalising on the way in
  // would show.
  RowMatchInput input = row_match_input("openai/GPT-5", "GPT-5", std::string("OpenAI"), Harness::Opencode);
  EXPECT_EQ(input, (RowMatchInput{"openai/GPT-5", "GPT-5", std::string("OpenAI"), Harness::Opencode}));
}

// One row of the harness model table; nullopt is "not given".
struct HarnessModelCase {
  Harness harness;
  const char* token;
  // In the rows with a slug and a token that is not blank, the slug becomes the model: token
  // "gpt-5" with slug "gpt-5-high" gives "gpt-5-high".
  std::optional<std::string> slug;
  std::optional<std::string> chosen_model;
  std::optional<std::string> provider;
  // Stands in for the provider when none is given, and is reported as the provider in the result.
  std::optional<std::string> fallback;
  HarnessModelId expected;
};

class HarnessModelIdTest : public testing::TestWithParam<HarnessModelCase> {};

TEST_P(HarnessModelIdTest, ChoosesModelProviderSourceAndConfidence) {
  const HarnessModelCase& c = GetParam();
  HarnessModelId got = harness_model_id(c.harness, c.token, c.slug, c.chosen_model, c.provider, c.fallback);
  EXPECT_EQ(got.model, c.expected.model);
  EXPECT_EQ(got.provider, c.expected.provider);
  // Source and confidence are compared through their labels, so two values that shared a label
  // would count as equal here.
  EXPECT_EQ(harness_model_source_label(got.source), harness_model_source_label(c.expected.source));
  EXPECT_EQ(harness_model_confidence_label(got.confidence), harness_model_confidence_label(c.expected.confidence));
}

constexpr auto k_probe = HarnessModelSource::CachedProbe;
constexpr auto k_match = HarnessModelSource::ProviderMatch;
constexpr auto k_pass = HarnessModelSource::Passthrough;
constexpr auto k_confirmed = HarnessModelConfidence::Confirmed;
constexpr auto k_likely = HarnessModelConfidence::Likely;
constexpr auto k_unknown = HarnessModelConfidence::Unknown;
const std::optional<std::string> k_none;

// Providers are matched and joined in a trimmed, case-blind form but reported as given. For
// Claude, " claude-opus-4 " is trimmed and "Anthropic" matches the native provider, yet stays
// capitalised in the result. For Opencode, " openai " qualifies "gpt-5" to "openai/gpt-5" while
// the reported provider keeps its spaces. A slug outranks the given provider: "openai/gpt-5" with
// provider "x" reports "openai". With a blank token the model is empty, but the provider is still
// taken from the slug. Pi does not prefix "openai/gpt-5" a second time.
INSTANTIATE_TEST_SUITE_P(
    Table, HarnessModelIdTest,
    testing::Values(
        HarnessModelCase{Harness::Claude, " claude-opus-4 ", k_none, k_none, "Anthropic", k_none,
                         {"claude-opus-4", "Anthropic", k_match, k_likely}},
        HarnessModelCase{Harness::Claude, "gpt-5", k_none, k_none, "openai", k_none,
                         {"gpt-5", "openai", k_pass, k_unknown}},
        HarnessModelCase{Harness::Codex, "gpt-5", k_none, k_none, k_none, "openai-codex",
                         {"gpt-5", "openai-codex", k_match, k_likely}},
        HarnessModelCase{Harness::Codex, "gpt-5", k_none, "gpt-5", "other", k_none,
                         {"gpt-5", "other", k_match, k_likely}},
        HarnessModelCase{Harness::Opencode, "gpt-5", k_none, k_none, " openai ", k_none,
                         {"openai/gpt-5", " openai ", k_pass, k_confirmed}},
        HarnessModelCase{Harness::Opencode, "gpt-5", "openai/gpt-5", "gpt-5", "x", k_none,
                         {"openai/gpt-5", "openai", k_probe, k_confirmed}},
        HarnessModelCase{Harness::Pi, "gpt-5", k_none, k_none, k_none, "openai",
                         {"gpt-5", "openai", k_pass, k_unknown}},
        HarnessModelCase{Harness::Pi, "openai/gpt-5", k_none, k_none, "openai", k_none,
                         {"openai/gpt-5", "openai", k_pass, k_unknown}},
        HarnessModelCase{Harness::Cursor, "gpt-5", k_none, k_none, "openai", k_none,
                         {"gpt-5", "openai", k_pass, k_unknown}},
        HarnessModelCase{Harness::Cursor, "gpt-5", "gpt-5-high", k_none, k_none, k_none,
                         {"gpt-5-high", k_none, k_probe, k_confirmed}},
        HarnessModelCase{Harness::Opencode, "   ", "openai/gpt-5", k_none, k_none, k_none,
                         {"", "openai", k_pass, k_unknown}},
        // A blank provider is passed on but qualifies nothing; a blank fallback matches no native provider.
        HarnessModelCase{Harness::Pi, "gpt-5", k_none, k_none, "  ", k_none, {"gpt-5", "  ", k_pass, k_unknown}},
        HarnessModelCase{Harness::Claude, "x", k_none, k_none, k_none, " ", {"x", " ", k_pass, k_unknown}},
        // A chosen model without a slug is taken as written.
        HarnessModelCase{Harness::Pi, "gpt-5", k_none, "GPT-5.1", k_none, k_none,
                         {"GPT-5.1", k_none, k_probe, k_confirmed}}));

}  // namespace kivo::models::names_test
