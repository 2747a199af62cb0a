/*
 * Seeds the probe cache files with entries of a chosen age, triggers a refresh and reads the files
 * back to see what was kept or replaced. The spawn calls start a separate process, so their effect
 * is awaited by polling, while the run calls do the work here and are checked as soon as they
 * return. Age decides most outcomes: an entry an hour old is stale, one stamped now is fresh. Each
 * test creates its CacheSandbox before touching a cache or adding fake programs to it.
 */
#include <gtest/gtest.h>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "probe_cache_sandbox.hpp"
#include "support/child_process.hpp"

namespace kivo::harness::probe {
namespace {

using testing::an_hour_ago;
using testing::CacheSandbox;

// The spawners start the built program, never this test binary.
const std::filesystem::path k_kivo = KIVO_BIN;

TEST(ProbeRefreshTest, AStaleEntryIsServedAtOnceWhileADetachedWorkerRefreshesIt) {
  CacheSandbox sandbox;
  test::add_fake_cursor(sandbox.fakes, {"gpt-5", "sonnet-4"});
  std::uint64_t old = an_hour_ago();
  CursorProbeResult stale = testing::cursor_listing({"gpt-4"});
  ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(), CursorCacheEntry{1, old, old, std::nullopt, stale}));

  int spawns = 0;
  CacheDecision<CursorProbeResult> decision =
      decide_cursor_cache(read_cursor_cache(), ProbeRefreshMode::Auto, [&] {
        // Counts inside the callback, so the check below shows the decision itself asked for one
        // refresh before it returned.
        ++spawns;
        spawn_cursor_refresh(k_kivo);
      });
  EXPECT_EQ(decision.kind, CacheDecision<CursorProbeResult>::Kind::Stale);
  EXPECT_EQ(decision.result, stale);
  EXPECT_EQ(spawns, 1);

  bool refreshed = test::wait_until([] {
    std::optional<CursorCacheEntry> entry = read_cursor_cache();
    // The seeded entry cannot pass: an_hour_ago() is taken anew on each poll, so with a clock that
    // moves forward it is never below the seeded time, and the comparison is strict.
    return entry && entry->fetched_at > an_hour_ago();
  });
  ASSERT_TRUE(refreshed) << "no worker rewrote the cache";
  std::optional<CursorCacheEntry> entry = read_cursor_cache();
  EXPECT_EQ(entry->result, testing::cursor_listing({"gpt-5", "sonnet-4"}));
  EXPECT_EQ(entry->last_attempt_at, entry->fetched_at);
  EXPECT_EQ(sandbox.fakes.calls("cursor"), std::vector<std::string>{"agent --list-models"});
}

TEST(ProbeRefreshTest, NothingStartsWhileTheLockIsHeldOrTheCacheIsFresh) {
  CacheSandbox sandbox;
  // A stand-in worker that only logs how it was started.
  test::FakePrograms workers;
  // The body exits at once and writes no cache, so the OpenCode entry is still stale when the last
  // spawn looks at it.
  workers.add("worker", "true");
  std::uint64_t old = an_hour_ago();
  OpenCodeProbeResult listed = testing::opencode_listing({"a/b"});
  ASSERT_TRUE(
      write_opencode_cache_file(opencode_cache_path(), OpenCodeCacheEntry{1, old, old, std::nullopt, listed}));
  ASSERT_TRUE(write_pi_cache_file(pi_cache_path(), PiProbeCacheEntry{3, "pi", now_unix_secs(), now_unix_secs(),
                                                                     std::nullopt, testing::pi_listing({"a/b"})}));
  {
    // The inner scope matters: the lock is released at its closing brace, which is what lets the
    // later OpenCode spawn start.
    std::optional<fs::FileLock> held = lock_opencode_cache();
    ASSERT_TRUE(held);
    spawn_opencode_refresh(workers.path("worker"));
  }
  spawn_pi_refresh(workers.path("worker"));
  // Free and stale: this one starts.
  spawn_opencode_refresh(workers.path("worker"));
  ASSERT_TRUE(test::wait_until([&] { return !workers.calls("worker").empty(); }));
  // One logged line for three spawn calls: neither the call under the lock nor the one for the
  // fresh Pi cache had logged a start by now.
  EXPECT_EQ(workers.calls("worker"), std::vector<std::string>{"models __refresh-probe --target opencode"});
}

TEST(ProbeRefreshTest, AFailingListingWorkerKeepsWhatWasThere) {
  CacheSandbox sandbox;
  test::add_failing_program(sandbox.fakes, "cursor");
  test::add_failing_program(sandbox.fakes, "opencode");
  // Nothing before: the failure is stored with no result.
  EXPECT_EQ(run_opencode_refresh(), 0);
  std::optional<OpenCodeCacheEntry> first = read_opencode_cache();
  ASSERT_TRUE(first);
  // Zero means no listing ever succeeded; only last_attempt_at records that one was tried.
  EXPECT_EQ(first->fetched_at, 0u);
  EXPECT_GE(first->last_attempt_at, 1u);
  EXPECT_EQ(first->last_error, "model probe failed: exit code 1");
  EXPECT_EQ(first->result, std::nullopt);

  // A success stamped in the future (the clock went back) is stale; the
  // failure after it is still dated after it, so loads see it failed.
  std::uint64_t ahead = now_unix_secs() + 1000;
  CursorProbeResult listed = testing::cursor_listing({"gpt-5"});
  ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(), CursorCacheEntry{1, ahead, ahead, std::nullopt, listed}));
  EXPECT_EQ(run_cursor_refresh(), 0);
  // Had the attempt been dated by the clock, it would lie about 1000 seconds before the success
  // and look older than it. It is stored as ahead + 1 instead, with the listing and its time
  // untouched.
  EXPECT_EQ(read_cursor_cache(),
            (CursorCacheEntry{1, ahead, ahead + 1, "model probe failed: exit code 1", listed}));
  EXPECT_EQ(load_cursor_outcome({"cursor"}, false, ProbeRefreshMode::None).status, ProbeStatus::StaleRetained);

  // An earlier failed result is kept as it is.
  CursorProbeResult failed{{}, false, std::nullopt};
  std::uint64_t old = an_hour_ago();
  // Unlike the first case, a result is present here, but an unsuccessful one; the refresh must not
  // turn it into none.
  ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(), CursorCacheEntry{1, 0, old, "x", failed}));
  EXPECT_EQ(run_cursor_refresh(), 0);
  std::optional<CursorCacheEntry> kept = read_cursor_cache();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->fetched_at, 0u);
  // Times are whole seconds, so the hour between the two attempts is what makes a strict
  // comparison dependable.
  EXPECT_GT(kept->last_attempt_at, old);
  EXPECT_EQ(kept->last_error, "model probe failed: exit code 1");
  EXPECT_EQ(kept->result, failed);
}

TEST(ProbeRefreshTest, WorkersLeaveAFreshUsableCacheAlone) {
  CacheSandbox sandbox;
  test::add_fake_cursor(sandbox.fakes, {"new"});
  test::add_fake_pi(sandbox.fakes, {"new/model"});
  std::uint64_t now = now_unix_secs();
  CursorCacheEntry cursor{1, now, now, std::nullopt, testing::cursor_listing({"old"})};
  ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(), cursor));
  EXPECT_EQ(run_cursor_refresh(), 0);
  // The fake would list "new", so an unchanged entry and an empty call log together show that the
  // worker stopped before probing.
  EXPECT_EQ(read_cursor_cache(), cursor);
  EXPECT_TRUE(sandbox.fakes.calls("cursor").empty());

  // A stale Pi success that probes fine is replaced.
  std::uint64_t old = an_hour_ago();
  ASSERT_TRUE(write_pi_cache_file(pi_cache_path(),
                                  PiProbeCacheEntry{3, "pi", old, old, std::nullopt, testing::pi_listing({"a/b"})}));
  EXPECT_EQ(run_pi_refresh(), 0);
  std::optional<PiProbeCacheEntry> pi = read_pi_cache();
  ASSERT_TRUE(pi && pi->result);
  // Equality is allowed because the probe can finish within the second in which `now` was read.
  EXPECT_GE(pi->fetched_at, now);
  EXPECT_EQ(pi->result->model_slugs, std::set<std::string>{"new/model"});
}

}  // namespace
}  // namespace kivo::harness::probe
