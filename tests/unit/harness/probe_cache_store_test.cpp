/*
 * Checks what storing a probe outcome does to the cache file and what it hands back. A success
 * replaces the entry; a failure keeps the earlier result and its fetch time, records the error and
 * moves the attempt time. The tests pass the previous entry and the current time in by hand, then
 * read the file back from the default path, so each needs its CacheSandbox before anything asks
 * for a path. The last test makes writing impossible and follows the outcome through the load
 * functions as well.
 */
#include <gtest/gtest.h>

#include <limits>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "probe_cache_sandbox.hpp"

namespace kivo::harness::probe {
namespace {

using testing::CacheSandbox;

// The top of the time range, where adding one second would wrap to 0.
constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

// The expected attempt time is the later of now and fetched_at + 1, held at the maximum. For a
// success at 100, now 200 gives 200, while now 100 or 50 gives 101. At k_max there is no later
// second, so the attempt stays equal to it.
TEST(ProbeCacheStoreTest, AFailureKeepsThePreviousSuccessAndMarksTheAttemptAfterIt) {
  CacheSandbox sandbox;
  struct Case {
    std::uint64_t fetched_at;
    std::uint64_t now;
    std::uint64_t last_attempt_at;
  };
  const Case cases[] = {
      {100, 200, 200},
      {100, 100, 101},  // the same second
      {100, 50, 101},   // the clock went back
      {100, 0, 101},    // a clock before 1970 reads 0
      {k_max, 5, k_max},
  };
  CursorProbeResult listed = testing::cursor_listing({"gpt-5"});
  PiProbeResult pi_listed = testing::pi_listing({"a/b"});
  for (const Case& c : cases) {
    // The leading :: is needed: in this namespace plain testing means the sandbox helpers, which
    // would hide GoogleTest's namespace.
    SCOPED_TRACE(::testing::Message() << c.fetched_at << " at " << c.now);
    CursorCacheEntry previous{1, c.fetched_at, c.fetched_at, std::nullopt, listed};
    std::optional<CursorProbeResult> kept = store_cursor_probe(
        cursor_cache_path(), previous, CursorProbeResult{{}, false, "model probe failed: timeout"}, c.now);
    // The return value is the result that was kept, so a caller can go on using the old listing
    // after a failed probe.
    EXPECT_EQ(kept, listed);
    EXPECT_EQ(read_cursor_cache(),
              (CursorCacheEntry{1, c.fetched_at, c.last_attempt_at, "model probe failed: timeout", listed}));

    PiProbeCacheEntry pi_previous{3, "pi", c.fetched_at, c.fetched_at, std::nullopt, pi_listed};
    PiProbeResult failed;
    failed.error = "pi --version probe failed: timeout";
    EXPECT_EQ(store_pi_probe(pi_cache_path(), pi_previous, failed, c.now), pi_listed);
    EXPECT_EQ(read_pi_cache(), (PiProbeCacheEntry{3, "pi", c.fetched_at, c.last_attempt_at,
                                                  "pi --version probe failed: timeout", pi_listed}));
  }
}

// A failed probe without an error text gets a default one naming its harness. With no previous
// entry there is nothing to keep, so the failed result itself is stored, fetched_at is 0 and
// nothing is returned.
TEST(ProbeCacheStoreTest, FreshEntriesAndTheDefaultErrorTexts) {
  CacheSandbox sandbox;
  CursorProbeResult silent_cursor{{}, false, std::nullopt};
  EXPECT_EQ(store_cursor_probe(cursor_cache_path(), std::nullopt, silent_cursor, 40), std::nullopt);
  EXPECT_EQ(read_cursor_cache(), (CursorCacheEntry{1, 0, 40, "cursor probe failed", silent_cursor}));

  OpenCodeProbeResult silent_opencode{{}, false, std::nullopt};
  OpenCodeCacheEntry opencode_previous{1, 10, 10, std::nullopt, testing::opencode_listing({"a/b"})};
  store_opencode_probe(opencode_cache_path(), opencode_previous, silent_opencode, 40);
  EXPECT_EQ(read_opencode_cache()->last_error, "opencode probe failed");

  PiProbeResult silent_pi;
  store_pi_probe(pi_cache_path(), std::nullopt, silent_pi, 40);
  EXPECT_EQ(read_pi_cache(), (PiProbeCacheEntry{3, "pi", 0, 40, "pi probe failed", silent_pi}));

  // A success replaces whatever was there, a stored failure included.
  CursorProbeResult listed = testing::cursor_listing({"auto"});
  // The stored failure from time 40 goes in as the previous entry. A success returns none, since
  // nothing had to be kept, and clears last_error.
  EXPECT_EQ(store_cursor_probe(cursor_cache_path(), read_cursor_cache(), listed, 50), std::nullopt);
  EXPECT_EQ(read_cursor_cache(), (CursorCacheEntry{1, 50, 50, std::nullopt, listed}));
}

TEST(ProbeCacheStoreTest, ResultsWithAnErrorTextCountByTheirHarness) {
  CacheSandbox sandbox;
  // Cursor looks at the success flag only.
  CursorProbeResult warned{{"gpt-5"}, true, "note"};
  store_cursor_probe(cursor_cache_path(), std::nullopt, warned, 70);
  EXPECT_EQ(read_cursor_cache(), (CursorCacheEntry{1, 70, 70, std::nullopt, warned}));

  // Pi needs no error as well: such a result fails, over a success too.
  PiProbeResult half = testing::pi_listing({"x/y"});
  half.error = "pi --list-models probe failed: timeout";
  store_pi_probe(pi_cache_path(), std::nullopt, half, 70);
  // The success flag is set, yet the error makes it a failure: fetched_at stays 0, and the half
  // result is stored for want of a better one.
  EXPECT_EQ(read_pi_cache(), (PiProbeCacheEntry{3, "pi", 0, 70, half.error, half}));
  PiProbeCacheEntry earlier{3, "pi", 60, 60, std::nullopt, testing::pi_listing({"a/b"})};
  // With a success from 60 at hand the half result is dropped: its error is recorded at 70, beside
  // the older listing.
  EXPECT_EQ(store_pi_probe(pi_cache_path(), earlier, half, 70), earlier.result);
  EXPECT_EQ(read_pi_cache(), (PiProbeCacheEntry{3, "pi", 60, 70, half.error, earlier.result}));
}

TEST(ProbeCacheStoreTest, AFailedWriteIsReportedAndTheOutcomeStands) {
  CacheSandbox sandbox;
  test::add_fake_pi(sandbox.fakes, {"openai/gpt-5"});
  test::add_fake_cursor(sandbox.fakes, {"gpt-5"});
  // Folders placed where the cache files belong make the writes fail, and also leave the loads
  // below without an entry to read.
  std::filesystem::create_directories(pi_cache_path());
  std::filesystem::create_directories(cursor_cache_path());

  PiProbeCacheEntry earlier{3, "pi", 60, 60, std::nullopt, testing::pi_listing({"a/b"})};
  ::testing::internal::CaptureStderr();
  std::optional<PiProbeResult> kept = store_pi_probe(pi_cache_path(), earlier, PiProbeResult{}, 70);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept, earlier.result);
  EXPECT_EQ(err.rfind("debug: pi probe cache write failed: ", 0), 0u) << err;
  // One newline, at the very end, means the report is a single whole line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');

  // A foreground probe still reports what it found, and the next load
  // probes again.
  const InstalledHarnesses installed = {"cursor", "pi"};
  ::testing::internal::CaptureStderr();
  // The order of these three loads fixes the order of the lines checked below: one from Pi, then
  // two from Cursor.
  PiOutcome pi = load_pi_outcome(installed, false, ProbeRefreshMode::Auto);
  CursorOutcome cursor = load_cursor_outcome(installed, false, ProbeRefreshMode::Auto);
  CursorOutcome again = load_cursor_outcome(installed, false, ProbeRefreshMode::Auto);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pi.status, ProbeStatus::Miss);
  EXPECT_EQ(cursor.status, ProbeStatus::Miss);
  EXPECT_EQ(again.status, ProbeStatus::Miss);
  EXPECT_EQ(cursor.result, testing::cursor_listing({"gpt-5"}));
  std::vector<std::string> lines;
  // Cuts the output at each newline. Text after the last newline would not be counted.
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(err.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_EQ(lines[0].rfind("debug: pi probe cache write failed: ", 0), 0u) << err;
  EXPECT_EQ(lines[1].rfind("debug: probe cache write failed: ", 0), 0u) << err;
  EXPECT_EQ(lines[2].rfind("debug: probe cache write failed: ", 0), 0u) << err;
  // Two calls prove that the second Cursor load ran the program again and did not reuse the
  // unsaved result.
  EXPECT_EQ(sandbox.fakes.calls("cursor").size(), 2u);
  // The failed write must leave what stood at the path alone.
  EXPECT_TRUE(std::filesystem::is_directory(pi_cache_path()));
}

}  // namespace
}  // namespace kivo::harness::probe
