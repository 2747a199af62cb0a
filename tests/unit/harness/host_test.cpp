/*
 * Checks that building a HarnessHost looks up the programs at once but leaves each listing probe
 * until an outcome is first asked for. The host tests pass a lambda as the locator, so what counts
 * as installed is set apart from the fake programs a probe would start. The fakes' call logs and
 * the presence of the cache folder then show whether anything ran or was written. The last test
 * needs no host: it checks that login answers are kept in a memo owned by the caller.
 */
#include "harness/host.hpp"

#include <gtest/gtest.h>

#include "harness/program_lookup.hpp"
#include "probe_cache_sandbox.hpp"

namespace kivo::harness {
namespace {

using probe::ProbeRefreshMode;
using probe::ProbeStatus;
using probe::testing::CacheSandbox;
using types::Harness;

constexpr Harness k_every_harness[] = {Harness::Claude, Harness::Codex, Harness::Pi, Harness::Opencode, Harness::Cursor};

// An empty path means not installed, so a host built with this has an empty installed set while
// its program table still holds five entries.
ProgramLocator nothing_found() {
  return [](std::string_view) { return std::optional<std::filesystem::path>(); };
}

// These paths serve to mark a program as installed. The once-per-host test still sees its fakes
// run with this locator, so a probe does not start the path returned here.
ProgramLocator everything_found() {
  return [](std::string_view name) { return std::optional<std::filesystem::path>("/opt/bin/" + std::string(name)); };
}

void expect_nothing_to_report(const HarnessHost& host) {
  for (Harness harness : k_every_harness) {
    EXPECT_EQ(host.listing_state(harness), ListingState{}) << types::display_harness(harness);
    EXPECT_EQ(host.outcome_summary(harness), std::nullopt) << types::display_harness(harness);
  }
  EXPECT_EQ(host.cursor_outcome().status, ProbeStatus::Skipped);
  EXPECT_EQ(host.opencode_outcome().status, ProbeStatus::Skipped);
  EXPECT_EQ(host.pi_outcome().status, ProbeStatus::Skipped);
  // Reading through the base reference checks that code which knows just the ProbeView interface
  // gets no results either.
  const ProbeView& view = host;
  EXPECT_EQ(view.cursor_result(), std::nullopt);
  EXPECT_EQ(view.opencode_result(), std::nullopt);
  EXPECT_EQ(view.pi_result(), std::nullopt);
}

TEST(HarnessHostTest, BuildingLocatesEveryProgramInTableOrderAndProbesNothing) {
  CacheSandbox sandbox;
  std::vector<std::string> asked;
  // The locator logs each name before it answers, so a second lookup of a program or a changed
  // order would show up in the list compared below.
  HarnessHost host = host::build_host(false, ProbeRefreshMode::Refresh, [&](std::string_view name) {
    asked.emplace_back(name);
    return name == "pi" || name == "codex" ? std::optional<std::filesystem::path>("/bin/" + std::string(name))
                                           : std::nullopt;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"claude", "codex", "pi", "opencode", "cursor"}));
  EXPECT_EQ(host.installed(), (probe::InstalledHarnesses{"codex", "pi"}));
  // Programs that were not found keep an entry with an empty path, hence five entries for two
  // installed programs. The size is asserted first because the at() lookups below rely on those
  // entries.
  ASSERT_EQ(host.programs().size(), 5u);
  EXPECT_EQ(host.programs().at(Harness::Pi), std::filesystem::path("/bin/pi"));
  EXPECT_EQ(host.programs().at(Harness::Cursor), std::nullopt);
  EXPECT_EQ(host.probe_refresh(), ProbeRefreshMode::Refresh);
  EXPECT_FALSE(host.offline());
  // Refresh was requested, yet nothing exists at the cache location: the mode is stored for later
  // and does not start a probe by itself.
  EXPECT_FALSE(std::filesystem::exists(sandbox.availability()));
}

TEST(HarnessHostTest, NoProgramOrOfflineAnswersNothingAndTouchesNoFile) {
  CacheSandbox sandbox;
  // The fakes would answer properly if started, so the empty call logs at the end mean that no
  // probe was tried, not that one failed.
  test::add_fake_cursor(sandbox.fakes, {"gpt-5"});
  test::add_fake_opencode(sandbox.fakes, {"a/b"});
  test::add_fake_pi(sandbox.fakes, {"a/b"});
  HarnessHost none = host::build_host(false, ProbeRefreshMode::Auto, nothing_found());
  EXPECT_TRUE(none.installed().empty());
  EXPECT_EQ(none.programs().size(), 5u);
  expect_nothing_to_report(none);

  // Five installed programs and refresh mode both speak for probing; being offline overrides them.
  HarnessHost offline = host::build_host(true, ProbeRefreshMode::Refresh, everything_found());
  EXPECT_EQ(offline.installed().size(), 5u);
  expect_nothing_to_report(offline);

  EXPECT_FALSE(std::filesystem::exists(sandbox.availability()));
  EXPECT_TRUE(sandbox.fakes.calls("cursor").empty());
  EXPECT_TRUE(sandbox.fakes.calls("pi").empty());
}

TEST(HarnessHostTest, EachOutcomeLoadsOncePerHostAndClaudeOrCodexLoadNone) {
  CacheSandbox sandbox;
  test::add_fake_cursor(sandbox.fakes, {"gpt-5"});
  test::add_fake_opencode(sandbox.fakes, {});
  test::add_fake_pi(sandbox.fakes, {"openai/gpt-5"});
  HarnessHost host = host::build_host(false, ProbeRefreshMode::Auto, everything_found());

  // Claude and Codex come first, while no other harness has had a chance to write a cache file
  // that would hide a stray write of theirs.
  EXPECT_EQ(host.listing_state(Harness::Claude), ListingState{});
  EXPECT_EQ(host.outcome_summary(Harness::Codex), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sandbox.availability())) << "Claude and Codex have no probe cache";

  // The second round repeats the same questions. The call counts after the loop must still be
  // those of one probe per harness.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(host.listing_state(Harness::Cursor), (ListingState{true, true}));
    // A successful OpenCode listing counts even when it is empty.
    EXPECT_EQ(host.listing_state(Harness::Opencode), (ListingState{true, true}));
    EXPECT_EQ(host.listing_state(Harness::Pi), (ListingState{true, true}));
    EXPECT_EQ(host.cursor_result(), probe::testing::cursor_listing({"gpt-5"}));
    EXPECT_EQ(host.opencode_result(), probe::testing::opencode_listing({}));
    ASSERT_TRUE(host.pi_result());
    EXPECT_EQ(host.pi_result()->model_slugs, std::set<std::string>{"openai/gpt-5"});
    ASSERT_TRUE(host.outcome_summary(Harness::Pi));
    EXPECT_EQ(host.outcome_summary(Harness::Pi)->last_error, std::nullopt);
    // The status stays Miss in round two although the cache file is fresh by then: the host hands
    // out the outcome it loaded first instead of loading again, which would give Hit.
    EXPECT_EQ(host.cursor_outcome().status, ProbeStatus::Miss);
  }
  // State, result, summary and status all come from one loaded outcome, so several getters over
  // two rounds add up to a single program run.
  EXPECT_EQ(sandbox.fakes.calls("cursor").size(), 1u);
  EXPECT_EQ(sandbox.fakes.calls("opencode").size(), 1u);
  EXPECT_EQ(sandbox.fakes.calls("pi").size(), 3u) << "one probe: version, help, listing";

  // A later host of the same command line sees the caches just written.
  HarnessHost later = host::build_host(false, ProbeRefreshMode::Auto, everything_found());
  EXPECT_EQ(later.cursor_outcome().status, ProbeStatus::Hit);
  EXPECT_EQ(sandbox.fakes.calls("cursor").size(), 1u);
}

TEST(HarnessHostTest, ListingStatesFollowTheOutcome) {
  CacheSandbox sandbox;
  std::uint64_t now = probe::now_unix_secs();
  // A cached Cursor success with no slugs, after a failed attempt.
  ASSERT_TRUE(probe::write_cursor_cache_file(probe::cursor_cache_path(),
                                             probe::CursorCacheEntry{1, now - 5, now, "boom",
                                                                     probe::testing::cursor_listing({})}));
  ASSERT_TRUE(probe::write_opencode_cache_file(probe::opencode_cache_path(),
                                               probe::OpenCodeCacheEntry{1, now - 5, now, "boom",
                                                                         probe::testing::opencode_listing({"a/b"})}));
  // Mode None rules out probing, so the answers below can come from nothing but the two entries
  // just written.
  HarnessHost host = host::build_host(false, ProbeRefreshMode::None, everything_found());
  // The last attempt at now is later than the last success at now - 5, which marks the newest
  // attempt as failed while the older listing is kept.
  EXPECT_EQ(host.cursor_outcome().status, ProbeStatus::StaleRetained);
  // The second flag is false for both harnesses because the latest attempt failed. The first one
  // depends on the listing: the empty Cursor listing gives false, the OpenCode listing with a/b
  // gives true.
  EXPECT_EQ(host.listing_state(Harness::Cursor), (ListingState{false, false}));
  EXPECT_EQ(host.listing_state(Harness::Opencode), (ListingState{true, false}));
  // The summary pairs the time of the kept success, now - 5, with the error of the later attempt,
  // so the two values belong to different probes.
  EXPECT_EQ(host.outcome_summary(Harness::Opencode), (probe::ProbeOutcomeSummary{now - 5, "boom"}));
  // No Pi cache and no probing allowed.
  EXPECT_EQ(host.listing_state(Harness::Pi), ListingState{});
  EXPECT_EQ(host.pi_outcome().status, ProbeStatus::Skipped);
}

TEST(HarnessHostTest, LoginStatusIsCheckedOncePerMemo) {
  test::FakePrograms fakes;
  fakes.add("claude", "exit 0");
  fakes.add("codex", "exit 1");
  NativeAuthMemo memo;
  using Kind = probe::NativeAuthStatus::Kind;
  EXPECT_EQ(host::native_auth_status(memo, "claude").kind, Kind::Authenticated);
  // Case and surrounding blanks are ignored when the memo is searched, so this spelling finds the
  // answer stored for claude and starts no second check.
  EXPECT_EQ(host::native_auth_status(memo, "Claude").kind, Kind::Authenticated);
  EXPECT_EQ(host::native_auth_status(memo, " CODEX ").kind, Kind::Unavailable);
  EXPECT_EQ(host::native_auth_status(memo, "codex").kind, Kind::Unavailable);
  EXPECT_EQ(host::native_auth_status(memo, "pi").kind, Kind::NotApplicable);
  EXPECT_EQ(fakes.calls("claude"), std::vector<std::string>{"auth status"});
  EXPECT_EQ(fakes.calls("codex"), std::vector<std::string>{"login status"});

  EXPECT_EQ(host::native_auth_status(memo, "gemini"), probe::NativeAuthStatus::error("unknown harness"));
  // Four different harness names were asked for, yet three entries are expected: not each answer
  // is kept, and the other spellings of claude and codex add none.
  EXPECT_EQ(memo.statuses.size(), 3u);

  NativeAuthMemo fresh;
  EXPECT_EQ(host::native_auth_status(fresh, "claude").kind, Kind::Authenticated);
  EXPECT_EQ(fakes.calls("claude").size(), 2u) << "a new memo checks again";
}

}  // namespace
}  // namespace kivo::harness
