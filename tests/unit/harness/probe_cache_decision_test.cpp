/*
 * Checks the part of the probe cache that decides without starting a program: clock reading,
 * lifetime, freshness, the choice made from an entry and a refresh mode, and the numeric status
 * codes. Entries are built in memory, and a counter takes the place of the callback that would
 * start a background refresh. One table of modes and entry states is run through the Cursor,
 * OpenCode and Pi deciders, so the three must agree.
 */
#include <gtest/gtest.h>

#include <limits>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "probe_cache_sandbox.hpp"

namespace kivo::harness::probe {
namespace {

using test::ScopedEnv;

TEST(ProbeCacheClockTest, SecondsSince1970AndNeverBefore) {
  using std::chrono::system_clock;
  // Fractions are cut off, so 2500 milliseconds give 2. A time before 1970 becomes 0, because a
  // negative count would turn into a huge unsigned number.
  EXPECT_EQ(unix_secs(system_clock::time_point{}), 0u);
  EXPECT_EQ(unix_secs(system_clock::time_point{} + std::chrono::milliseconds(2500)), 2u);
  EXPECT_EQ(unix_secs(system_clock::time_point{} - std::chrono::hours(1)), 0u);
  EXPECT_GT(now_unix_secs(), 1'700'000'000u);
}

TEST(ProbeCacheClockTest, LifetimeAndFreshness) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t ttl;
  };
  // Digits with an optional leading plus are accepted, zero included. Anything else, such as a
  // sign alone, blanks, a unit or a number too large for the type, falls back to 60.
  const Case cases[] = {
      {std::nullopt, 60}, {"0", 0},  {"+30", 30}, {"30", 30}, {"-5", 60}, {"abc", 60},
      {"", 60},           {"+", 60}, {" 30", 60}, {"30s", 60}, {"1234567890123456789012345", 60},
  };
  for (const Case& c : cases) {
    // An empty optional stands for an unset variable, which is a different case from one set to an
    // empty string, though both give 60.
    ScopedEnv ttl("KIVO_PROBE_CACHE_TTL_SECS", c.value);
    EXPECT_EQ(probe_cache_ttl_secs(), c.ttl) << c.value.value_or("(unset)");
  }
  EXPECT_TRUE(is_fresh_at(100, 100, 60));
  // The age must be below the lifetime: 159 - 100 = 59 is fresh, 160 - 100 = 60 is not. With a
  // lifetime of 0 even an entry from the same second is stale.
  EXPECT_TRUE(is_fresh_at(100, 159, 60));
  EXPECT_FALSE(is_fresh_at(100, 160, 60));
  EXPECT_FALSE(is_fresh_at(101, 100, 60)) << "stamped in the future: the clock went back";
  EXPECT_FALSE(is_fresh_at(100, 100, 0));
  EXPECT_EQ(after_success(5), 6u);
  // The increment stops at the largest value; wrapping round would give 0, earlier than the
  // success it should follow.
  EXPECT_EQ(after_success(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());

  ScopedEnv zero("KIVO_PROBE_CACHE_TTL_SECS", "0");
  // The entry was fetched this very second, so the zero lifetime from the environment is what
  // makes it stale.
  EXPECT_FALSE(is_cache_fresh(CursorCacheEntry{1, now_unix_secs(), 0, std::nullopt, std::nullopt}));
}

// The four states of an entry read from a cache file.
enum class Found { Missing, Unusable, UsableFresh, UsableStale };

// Both entries are taken by value, so stamping a fetch time here leaves the test's originals
// unchanged for the next row.
template <class Entry>
std::optional<Entry> found_entry(Found found, Entry usable, Entry unusable) {
  std::uint64_t now = now_unix_secs();
  switch (found) {
    case Found::Missing:
      return std::nullopt;
    case Found::Unusable:
      // The unusable entry gets a current time, so it can be refused for its result and not for
      // its age.
      unusable.fetched_at = now;
      return unusable;
    case Found::UsableFresh:
      usable.fetched_at = now;
      return usable;
    case Found::UsableStale:
      // An hour is far beyond the default lifetime of 60 seconds that the caller restores.
      usable.fetched_at = now - 3600;
      return usable;
  }
  // The switch covers all four states; this return ends the function for a value outside them.
  return std::nullopt;
}

TEST(ProbeCacheDecisionTest, ModeByEntryState) {
  using Kind = CacheDecision<CursorProbeResult>::Kind;
  using Mode = ProbeRefreshMode;
  struct Case {
    Mode mode;
    Found found;
    Kind kind;
    int spawns;
  };
  // A fresh entry is served in each mode. A stale one is served with one background refresh in
  // Auto, probed at once in Refresh, and served without a refresh in None. Without a usable entry,
  // Auto and Refresh probe now and None reports Unavailable.
  const Case cases[] = {
      {Mode::Auto, Found::Missing, Kind::ProbeNow, 0},      {Mode::Auto, Found::Unusable, Kind::ProbeNow, 0},
      {Mode::Auto, Found::UsableFresh, Kind::Fresh, 0},     {Mode::Auto, Found::UsableStale, Kind::Stale, 1},
      {Mode::Refresh, Found::Missing, Kind::ProbeNow, 0},   {Mode::Refresh, Found::Unusable, Kind::ProbeNow, 0},
      {Mode::Refresh, Found::UsableFresh, Kind::Fresh, 0},  {Mode::Refresh, Found::UsableStale, Kind::ProbeNow, 0},
      {Mode::None, Found::Missing, Kind::Unavailable, 0},   {Mode::None, Found::Unusable, Kind::Unavailable, 0},
      {Mode::None, Found::UsableFresh, Kind::Fresh, 0},     {Mode::None, Found::UsableStale, Kind::Stale, 0},
  };
  // Unsetting the variable brings back the default lifetime, so a value from the surrounding
  // environment cannot shift the line between fresh and stale.
  ScopedEnv ttl("KIVO_PROBE_CACHE_TTL_SECS", std::nullopt);
  // Cursor and OpenCode judge a result by its success alone; Pi also
  // needs it to carry no error.
  CursorProbeResult cursor_listed{{"gpt-5"}, true, "a warning"};
  CursorCacheEntry cursor_usable{1, 0, 0, std::nullopt, cursor_listed};
  CursorCacheEntry cursor_unusable{1, 0, 0, std::nullopt, CursorProbeResult{{}, false, "exit code 1"}};
  // A successful OpenCode listing is usable even with no slugs in it; the entry below is unusable
  // because it has no result at all.
  OpenCodeCacheEntry opencode_usable{1, 0, 0, std::nullopt, testing::opencode_listing({})};
  OpenCodeCacheEntry opencode_unusable{1, 0, 0, std::nullopt, std::nullopt};
  PiProbeResult pi_listed = testing::pi_listing({"a/b"});
  PiProbeResult pi_with_error = pi_listed;
  pi_with_error.error = "pi --help probe failed: timeout";
  PiProbeCacheEntry pi_usable{3, "pi", 0, 0, std::nullopt, pi_listed};
  PiProbeCacheEntry pi_unusable{3, "pi", 0, 0, std::nullopt, pi_with_error};

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", entry "
                                      << static_cast<int>(c.found));
    // Just these two kinds carry a result; for the others the decision must leave it empty, even
    // when an unusable entry was passed in.
    bool serves = c.kind == Kind::Fresh || c.kind == Kind::Stale;
    int spawns = 0;
    auto count = [&] { ++spawns; };

    auto cursor = decide_cursor_cache(found_entry(c.found, cursor_usable, cursor_unusable), c.mode, count);
    EXPECT_EQ(static_cast<int>(cursor.kind), static_cast<int>(c.kind));
    EXPECT_EQ(cursor.result, serves ? std::optional(cursor_listed) : std::nullopt);

    auto opencode = decide_opencode_cache(found_entry(c.found, opencode_usable, opencode_unusable), c.mode, count);
    EXPECT_EQ(static_cast<int>(opencode.kind), static_cast<int>(c.kind));
    EXPECT_EQ(opencode.result.has_value(), serves);

    auto pi = decide_pi_cache(found_entry(c.found, pi_usable, pi_unusable), c.mode, count);
    EXPECT_EQ(static_cast<int>(pi.kind), static_cast<int>(c.kind));
    EXPECT_EQ(pi.result, serves ? std::optional(pi_listed) : std::nullopt);

    // The three decisions share one counter, so a stale entry in Auto mode adds up to three
    // refreshes.
    EXPECT_EQ(spawns, 3 * c.spawns);
  }
}

TEST(ProbeCacheDecisionTest, StatusCodesFollowTheHarness) {
  using S = ProbeStatus;
  struct Case {
    ProbeStatus status;
    int listing;
    int pi;
  };
  // Pi swaps two codes: StaleRetained is 3 and Miss is 2, while Cursor and OpenCode use 2 and 3. A
  // code can therefore be read only together with its harness.
  const Case cases[] = {
      {S::Hit, 0, 0}, {S::Stale, 1, 1}, {S::StaleRetained, 2, 3}, {S::Miss, 3, 2}, {S::Failed, 4, 4}, {S::Skipped, 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status_code(types::Harness::Cursor, c.status), c.listing);
    EXPECT_EQ(status_code(types::Harness::Opencode, c.status), c.listing);
    EXPECT_EQ(status_code(types::Harness::Pi, c.status), c.pi);
  }
}

}  // namespace
}  // namespace kivo::harness::probe
