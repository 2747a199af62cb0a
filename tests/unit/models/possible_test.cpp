/*
 * Checks which models each harness is said to offer, and on what evidence, when the answer comes
 * from catalog rows or from probe results already on disk. A test plants cache files in the
 * fixture's sandbox, builds a host and a listing context, and then asks for one harness at a time.
 * Planting has to come before the listing, since the context remembers its first answer per
 * harness. Most tests end by checking the logs of the fake programs, which shows that the answer
 * needed no probe.
 */
#include "models/possible.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../harness/probe_cache_sandbox.hpp"
#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "harness/program_lookup.hpp"

namespace kivo::models::possible::listing_test {

using harness::HarnessHost;
using harness::probe::ProbeRefreshMode;
using harness::probe::testing::CacheSandbox;
using types::Harness;

// Used both to plant the fakes and to read their logs, so a program left out here would be neither
// replaced nor checked.
constexpr const char* k_every_program[] = {"claude", "codex", "pi", "opencode", "cursor"};

CachedModel catalog_row(std::string id, std::string provider) {
  CachedModel row;
  row.id = std::move(id);
  row.provider = std::move(provider);
  return row;
}

// The harness comes first here but last in ListedModel, so the braces below must follow the member
// order. The two ids are both strings: swapping them would compile and only show as a failed
// comparison.
ListedModel listed(Harness harness, std::string harness_model_id, std::string model_id,
                   std::optional<std::string> provider, ListingEvidence evidence) {
  return ListedModel{std::move(harness_model_id), std::move(model_id), std::move(provider), std::move(evidence),
                     harness};
}

ListingEvidence enumerated(ListingProbe probe, std::uint64_t observed_at, bool auth_gated, bool latest_ok,
                           std::optional<std::string> last_error = std::nullopt) {
  return ListingEvidence{ListingEvidence::Enumerated{probe, observed_at, auth_gated, latest_ok, std::move(last_error)}};
}

// Every harness program is a fake on PATH that logs its run and fails, so
// a listing that probed anything would show in the logs.
class PossibleModelsTest : public testing::Test {
 protected:
  // The sandbox is a member and therefore complete when this body runs, although it is declared
  // further down.
  PossibleModelsTest() {
    for (const char* name : k_every_program) {
      test::add_failing_program(m_sandbox.fakes, name);
    }
  }

  HarnessHost host(ProbeRefreshMode mode = ProbeRefreshMode::Auto) const {
    return harness::host::build_host(false, mode, harness::probe::find_harness_program);
  }

  void expect_no_program_ran() const {
    for (const char* name : k_every_program) {
      EXPECT_TRUE(m_sandbox.fakes.calls(name).empty()) << name;
    }
  }

  // ASSERT leaves only this helper, so after a failed write the test goes on and its listing
  // checks run without the planted file. Both times are `m_now - 5`, which makes the entry recent
  // with no attempt after its success; the tests expect that time back as the observation time.
  void plant_opencode(std::vector<std::string> slugs) const {
    ASSERT_TRUE(harness::probe::write_opencode_cache_file(
        harness::probe::opencode_cache_path(),
        {1, m_now - 5, m_now - 5, std::nullopt, harness::probe::testing::opencode_listing(std::move(slugs))}));
  }

  void plant_cursor(std::vector<std::string> slugs) const {
    ASSERT_TRUE(harness::probe::write_cursor_cache_file(
        harness::probe::cursor_cache_path(),
        {1, m_now - 5, m_now - 5, std::nullopt, harness::probe::testing::cursor_listing(std::move(slugs))}));
  }

  // The success is fixed at `m_now - 5`, and the caller places the last attempt relative to it.
  // Passing `m_now` means that an attempt followed the success, while `m_now - 5` means that the
  // success was itself the last attempt.
  void plant_pi(std::set<std::string> slugs, bool compatible, std::uint64_t last_attempt_at,
                std::optional<std::string> last_error) const {
    harness::probe::PiProbeResult result = harness::probe::testing::pi_listing(std::move(slugs));
    result.compatible = compatible;
    harness::probe::PiProbeCacheEntry entry;
    entry.fetched_at = m_now - 5;
    entry.last_attempt_at = last_attempt_at;
    entry.last_error = std::move(last_error);
    entry.result = std::move(result);
    ASSERT_TRUE(harness::probe::write_pi_cache_file(harness::probe::pi_cache_path(), entry));
  }

  CacheSandbox m_sandbox;
  // Read once per test, so planted times and expected times agree even if the clock moves on
  // during the test.
  std::uint64_t m_now = harness::probe::now_unix_secs();
};

TEST_F(PossibleModelsTest, NativeHarnessesListTheirProvidersCatalogModels) {
  // Six rows give four Claude models. The repeated "claude-opus-4-1" collapses into one, and the
  // openai row is left to Codex. "anthropic/claude-3" keeps its prefix in the harness id but loses
  // it in the model id. "claude-x/" has nothing after the slash, so it is not split.
  const std::vector<CachedModel> catalog = {
      catalog_row("claude-sonnet-4-5", "Anthropic"), catalog_row("claude-opus-4-1", "anthropic"),
      catalog_row("gpt-5", "openai"),                catalog_row("anthropic/claude-3", "anthropic"),
      catalog_row("claude-x/", "anthropic"),         catalog_row("claude-opus-4-1", "anthropic"),
  };
  HarnessHost h = host();
  ListingContext context(catalog, "2025-06-01T00:00:00Z", h, std::nullopt);
  // Catalog rows show only that a model should be available, so the evidence is the catalog's
  // timestamp, the same text that was passed to the context.
  const ListingEvidence inferred{ListingEvidence::Inferred{"2025-06-01T00:00:00Z"}};
  // The results are sorted by harness model id, not kept in catalog order, and the provider is
  // normalised: "Anthropic" comes out as "anthropic".
  EXPECT_EQ(harness_listing(context, Harness::Claude),
            (std::vector<ListedModel>{
                listed(Harness::Claude, "anthropic/claude-3", "claude-3", "anthropic", inferred),
                listed(Harness::Claude, "claude-opus-4-1", "claude-opus-4-1", "anthropic", inferred),
                listed(Harness::Claude, "claude-sonnet-4-5", "claude-sonnet-4-5", "anthropic", inferred),
                listed(Harness::Claude, "claude-x/", "claude-x/", "anthropic", inferred),
            }));
  EXPECT_EQ(harness_listing(context, Harness::Codex),
            (std::vector<ListedModel>{listed(Harness::Codex, "gpt-5", "gpt-5", "openai", inferred)}));
  expect_no_program_ran();
}

TEST_F(PossibleModelsTest, ProbeListingsKeepTheirSlugRules) {
  // One list for both harnesses, with a duplicate, a bare name and slugs that lack one side of the
  // slash.
  const std::vector<std::string> slugs = {"openai/gpt-5", "kimi", "openai/gpt-5", "/x", "y/"};
  plant_opencode(slugs);
  plant_cursor(slugs);
  HarnessHost h = host();
  ListingContext context({}, std::nullopt, h, std::nullopt);
  // Opencode needs a provider and a model around the slash, so "kimi", "/x" and "y/" are dropped
  // and the duplicate collapses.
  EXPECT_EQ(harness_listing(context, Harness::Opencode),
            (std::vector<ListedModel>{listed(Harness::Opencode, "openai/gpt-5", "gpt-5", "openai",
                                             enumerated(ListingProbe::Opencode, m_now - 5, false, true))}));
  const ListingEvidence cursor = enumerated(ListingProbe::Cursor, m_now - 5, true, true);
  // Cursor ids are opaque: each distinct slug is kept whole as both ids, without a provider, even
  // "openai/gpt-5". In byte order '/' comes before the letters, so "/x" is first.
  EXPECT_EQ(harness_listing(context, Harness::Cursor),
            (std::vector<ListedModel>{
                listed(Harness::Cursor, "/x", "/x", std::nullopt, cursor),
                listed(Harness::Cursor, "kimi", "kimi", std::nullopt, cursor),
                listed(Harness::Cursor, "openai/gpt-5", "openai/gpt-5", std::nullopt, cursor),
                listed(Harness::Cursor, "y/", "y/", std::nullopt, cursor),
            }));
  expect_no_program_ran();
}

TEST_F(PossibleModelsTest, IncompatiblePiListsNothing) {
  // The slug is one that the next test does get listed, so the compatible flag alone accounts for
  // the empty result.
  plant_pi({"xai/grok-4"}, false, m_now - 5, std::nullopt);
  HarnessHost h = host();
  ListingContext context({}, std::nullopt, h, std::nullopt);
  EXPECT_TRUE(harness_listing(context, Harness::Pi).empty());
  expect_no_program_ran();
}

TEST_F(PossibleModelsTest, LastErrorStaysOnlyWhenTheLatestAttemptFailed) {
  // A fresh success after which an attempt failed: StaleRetained.
  plant_pi({"xai/grok-4", "bare"}, true, m_now, "boom");
  {
    // The inner scope ends this host and context before the cache is planted again; the second
    // half needs a new context because this one keeps its Pi answer.
    HarnessHost h = host();
    ListingContext context({}, std::nullopt, h, std::nullopt);
    // "bare" has no provider and is dropped. The attempt at `m_now` failed after the success at
    // `m_now - 5`, so the old listing stays, marked as not ok and with its error.
    EXPECT_EQ(harness_listing(context, Harness::Pi),
              (std::vector<ListedModel>{listed(Harness::Pi, "xai/grok-4", "grok-4", "xai",
                                               enumerated(ListingProbe::Pi, m_now - 5, true, false, "boom"))}));
  }
  // The entry still holds an old error, but no attempt came after the success: Hit.
  plant_pi({"xai/grok-4"}, true, m_now - 5, "old");
  HarnessHost h = host();
  ListingContext context({}, std::nullopt, h, std::nullopt);
  // The expected evidence leaves out the error: "old" must not surface when the latest attempt
  // succeeded.
  EXPECT_EQ(harness_listing(context, Harness::Pi),
            (std::vector<ListedModel>{listed(Harness::Pi, "xai/grok-4", "grok-4", "xai",
                                             enumerated(ListingProbe::Pi, m_now - 5, true, true))}));
  expect_no_program_ran();
}

TEST_F(PossibleModelsTest, EachHarnessIsListedOnce) {
  plant_opencode({"openai/gpt-5"});
  HarnessHost h = host();
  ListingContext context({}, std::nullopt, h, std::nullopt);
  const std::vector<ListedModel>& first = harness_listing(context, Harness::Opencode);
  // Stops here if the listing is empty, as clearing it would then prove nothing.
  ASSERT_EQ(first.size(), 1u);
  // A changed memo entry is what a second call hands out: nothing is recomputed.
  context.memo().at(Harness::Opencode).clear();
  const std::vector<ListedModel>& second = harness_listing(context, Harness::Opencode);
  // Equal addresses show that both calls return the memo entry itself, not copies with equal
  // content.
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(second.empty());
}

TEST_F(PossibleModelsTest, NotPermittedOrNotInstalledLoadsNothing) {
  const std::vector<CachedModel> catalog = {catalog_row("claude-opus-4-1", "anthropic")};
  // No cache files: loading any probe outcome would run its fake.
  HarnessHost h = host(ProbeRefreshMode::Refresh);
  // The last argument limits the harnesses. Elsewhere nullopt sets no limit, whereas a set admits
  // only its members.
  ListingContext permitted_claude(catalog, std::nullopt, h, std::set<Harness>{Harness::Claude});
  for (Harness harness : {Harness::Codex, Harness::Pi, Harness::Opencode, Harness::Cursor}) {
    EXPECT_TRUE(harness_listing(permitted_claude, harness).empty()) << types::display_harness(harness);
  }
  // Claude is listed from the catalog, so it gets its one row even though no cache exists.
  EXPECT_EQ(harness_listing(permitted_claude, Harness::Claude).size(), 1u);
  // An empty set is not the same as nullopt: it permits no harness at all, not even one with a
  // catalog row.
  ListingContext none_permitted(catalog, std::nullopt, h, std::set<Harness>{});
  EXPECT_TRUE(harness_listing(none_permitted, Harness::Claude).empty());

  // This lookup finds only codex, so the other harnesses count as not installed whatever the
  // catalog holds.
  HarnessHost only_codex = harness::host::build_host(false, ProbeRefreshMode::Refresh, [](std::string_view name) {
    return name == "codex" ? std::optional<std::filesystem::path>("/bin/codex") : std::nullopt;
  });
  // Nothing is restricted here, so the empty lists below come from the failed lookup alone. Claude
  // has a matching catalog row and is still empty.
  ListingContext not_installed(catalog, std::nullopt, only_codex, std::nullopt);
  for (Harness harness : {Harness::Claude, Harness::Pi, Harness::Opencode, Harness::Cursor}) {
    EXPECT_TRUE(harness_listing(not_installed, harness).empty()) << types::display_harness(harness);
  }
  expect_no_program_ran();
  // Beyond the empty run logs, nothing may have been written at the sandbox's availability path
  // either.
  EXPECT_FALSE(std::filesystem::exists(m_sandbox.availability()));
}

}  // namespace kivo::models::possible::listing_test
