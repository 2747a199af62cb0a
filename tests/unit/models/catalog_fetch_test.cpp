#include "models/catalog_fetch.hpp"

#include <gtest/gtest.h>

#include "support/catalog_server.hpp"
#include "support/scoped_env.hpp"

namespace kivo::models {
namespace {

using test::CatalogServer;
using test::HttpReply;
using test::ScopedEnv;

std::vector<std::string> ids(const std::vector<CachedModel>& rows) {
  std::vector<std::string> out;
  for (const CachedModel& row : rows) {
    out.push_back(row.provider + ":" + row.id);
  }
  return out;
}

std::vector<CachedModel> rows_of(std::vector<std::string> providers) {
  Result<std::vector<CachedModel>> rows = catalog_rows(test::sample_catalog(), providers);
  EXPECT_TRUE(rows) << rows.error().message();
  return rows ? *rows : std::vector<CachedModel>{};
}

const CachedModel* find_row(const std::vector<CachedModel>& rows, std::string_view id) {
  for (const CachedModel& row : rows) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

TEST(CatalogFetchTest, ProviderFiltersKeepTheirProvidersInKeyOrder) {
  using Ids = std::vector<std::string>;
  const Ids every = {"Anthropic:claude-sonnet-4", "Meta:llama-4",   "Meta:meta-llama/llama-3", "Mistral:mistral-large",
                     "OpenAI:gpt-4o",             "OpenAI:gpt-5", "zeta:z-1"};
  struct Case {
    std::vector<std::string> filter;
    Ids expected;
  };
  const Case cases[] = {
      {{"*"}, every},
      {{" * "}, every},
      {{"openai", "\t*"}, every},
      {{"Mistral"}, {"Mistral:mistral-large"}},
      {{"meta"}, {"Meta:llama-4", "Meta:meta-llama/llama-3"}},
      {{" META-LLAMA "}, {"Meta:llama-4", "Meta:meta-llama/llama-3"}},
      {{"zeta", "anthropic"}, {"Anthropic:claude-sonnet-4", "zeta:z-1"}},
      {{"listed", "bare"}, {}},
      {{"**"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(rows_of(c.filter)), c.expected) << ::testing::PrintToString(c.filter);
  }
}

TEST(CatalogFetchTest, RowsTakeOnlyMembersOfTheirOwnType) {
  std::vector<CachedModel> rows = rows_of({"*"});
  const CachedModel* gpt5 = find_row(rows, "gpt-5");
  ASSERT_NE(gpt5, nullptr);
  CachedModel expected;
  expected.id = "gpt-5";
  expected.provider = "OpenAI";
  expected.release_date = "2025-08-07";
  expected.description = "GPT-5";
  expected.context_window = 400000;
  expected.max_output = 128000;
  expected.cost_input = 1.25;
  expected.cost_output = 10.0;
  expected.cost_cache_read = 0.125;
  EXPECT_EQ(*gpt5, expected);

  // A fractional context and a negative output are no counts; an integer
  // cost is a cost; a text cost is none.
  const CachedModel* gpt4o = find_row(rows, "gpt-4o");
  ASSERT_NE(gpt4o, nullptr);
  EXPECT_EQ(gpt4o->context_window, std::nullopt);
  EXPECT_EQ(gpt4o->max_output, std::nullopt);
  EXPECT_EQ(gpt4o->cost_input, 3.0);
  EXPECT_EQ(gpt4o->cost_output, std::nullopt);
  EXPECT_EQ(gpt4o->cost_reasoning, 0.0);

  // A limit and a cost of the wrong type leave their fields out; so does a
  // numeric release date.
  const CachedModel* mistral = find_row(rows, "mistral-large");
  ASSERT_NE(mistral, nullptr);
  EXPECT_EQ(mistral->context_window, std::nullopt);
  EXPECT_EQ(mistral->cost_input, std::nullopt);
  EXPECT_EQ(mistral->description, std::nullopt);
  EXPECT_EQ(find_row(rows, "z-1")->release_date, std::nullopt);
  // The entry whose id is a number is skipped.
  EXPECT_EQ(rows.size(), 7u);
}

TEST(CatalogFetchTest, ProviderNamesAreNormalisedAndDisplayed) {
  EXPECT_EQ(normalize_catalog_provider("  MistralAI "), "mistral");
  EXPECT_EQ(normalize_catalog_provider("Meta-Llama"), "meta");
  EXPECT_EQ(normalize_catalog_provider("OpenAI"), "openai");
  EXPECT_EQ(catalog_provider_display_name("xai"), "xAI");
  EXPECT_EQ(catalog_provider_display_name("meta-llama"), "Meta");
  // Matched exactly: another spelling is its own name.
  EXPECT_EQ(catalog_provider_display_name("OpenAI"), "OpenAI");
  EXPECT_EQ(catalog_provider_display_name("Anthropic "), "Anthropic ");
  EXPECT_EQ(default_catalog_providers(),
            (std::vector<std::string>{"anthropic", "openai", "google", "meta", "deepseek", "xai", "openrouter"}));
}

TEST(CatalogFetchTest, FetchesOnceFromTheConfiguredEndpoint) {
  CatalogServer server;
  ScopedEnv endpoint("KIVO_MODELS_API_URL", server.url());
  Result<std::vector<CachedModel>> rows = fetch_catalog(std::vector<std::string>{"anthropic"});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(ids(*rows), std::vector<std::string>{"Anthropic:claude-sonnet-4"});
  EXPECT_EQ(server.gets(), 1u);
}

TEST(CatalogFetchTest, EveryFailureNamesTheEndpointWithItsSecretsMasked) {
  CatalogServer server;
  const std::string base = server.url();
  const std::string nobody = test::refused_url();
  const std::string refused = nobody + "/api.json";
  std::string secret = nobody;
  secret.insert(secret.find("//") + 2, "user:pw@");
  secret += "/api.json?key=s3cret&x=1";
  std::string masked = nobody;
  masked.insert(masked.find("//") + 2, "user:***@");
  masked += "/api.json?***";
  const std::string over_cap = "failed to read response body: response body exceeds the limit of 10485760 bytes";
  constexpr std::uint64_t k_over_cap = 10 * 1024 * 1024 + 1;

  struct Case {
    std::string name;
    std::string endpoint;
    HttpReply reply;
    // The whole message, or its start when the client's own text follows.
    std::string message;
    bool exact;
    std::optional<std::uint16_t> status;  // none: not an HTTP error
  };
  const Case cases[] = {
      {"404", base, {404, "gone"}, "HTTP error: " + base + " \u2014 404: request failed with HTTP status 404", true, 404},
      {"500", base, {500, "{}"}, "HTTP error: " + base + " \u2014 500: request failed with HTTP status 500", true, 500},
      {"refused", refused, {}, "HTTP error: " + refused + " \u2014 0: failed to fetch models catalog: ", false, 0},
      {"over the cap", base, {200, "", {}, k_over_cap}, "HTTP error: " + base + " \u2014 0: " + over_cap, true, 0},
      {"over the cap, chunked",
       base,
       {200, "", {}, k_over_cap, true},
       "HTTP error: " + base + " \u2014 0: " + over_cap,
       true,
       0},
      {"not json",
       base,
       {200, "<html>"},
       "config error: invalid config: failed to parse models API response: ",
       false,
       std::nullopt},
      {"array",
       base,
       {200, "[1, 2]"},
       "config error: invalid config: models API response must be an object keyed by provider",
       true,
       std::nullopt},
      {"empty endpoint", "", {}, "HTTP error:  \u2014 0: failed to fetch models catalog: ", false, 0},
      {"password and query",
       secret,
       {},
       "HTTP error: " + masked + " \u2014 0: failed to fetch models catalog: ",
       false,
       0},
  };
  for (const Case& c : cases) {
    server.answer(c.reply);
    ScopedEnv endpoint("KIVO_MODELS_API_URL", c.endpoint);
    Result<std::vector<CachedModel>> rows = fetch_catalog(std::vector<std::string>{"*"});
    ASSERT_FALSE(rows) << c.name;
    std::string message = rows.error().message();
    if (c.exact) {
      EXPECT_EQ(message, c.message) << c.name;
    } else {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << "\n" << message;
      EXPECT_GT(message.size(), c.message.size()) << c.name << ": the client's text follows";
    }
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find(":pw@"), std::string::npos) << message;
    const auto* http = rows.error().get_if<AppError::Http>();
    if (c.status) {
      ASSERT_NE(http, nullptr) << c.name;
      EXPECT_EQ(http->status, *c.status) << c.name;
    } else {
      EXPECT_TRUE(rows.error().is<AppError::Config>()) << c.name;
    }
  }
}

TEST(CatalogFetchTest, ShownEndpointsHideTokens) {
  EXPECT_EQ(shown_endpoint("https://a:b@host/x?token=1#f"), "https://a:***@host/x?***");
  EXPECT_EQ(shown_endpoint("https://host/api.json"), "https://host/api.json");
  EXPECT_EQ(shown_endpoint("https://user@host/api.json?"), "https://***@host/api.json?***");
  ScopedEnv unset("KIVO_MODELS_API_URL", std::nullopt);
  EXPECT_EQ(models_api_endpoint(), "https://models.dev/api.json");
}

}  // namespace
}  // namespace kivo::models
