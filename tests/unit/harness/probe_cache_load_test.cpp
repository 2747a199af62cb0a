/*
 * Runs the cache loaders against real files and locks in a sandbox, with fake programs in place of
 * the real ones. A loader answers Skipped when offline or not installed; otherwise it reads the
 * cache, lets the mode decide, and probes and stores the result where needed. Tests prepare an
 * entry or an earlier load, then compare the outcome, the stored entry and the fakes' call logs.
 * The last test adds a second process that holds the lock, to show that a waiting loader uses what
 * the holder wrote.
 */
#include <gtest/gtest.h>

#include <thread>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "probe_cache_sandbox.hpp"
#include "support/child_process.hpp"

namespace kivo::harness::probe {
namespace {

using Mode = ProbeRefreshMode;
using testing::an_hour_ago;
using testing::CacheSandbox;

const InstalledHarnesses k_all = {"claude", "codex", "cursor", "opencode", "pi"};

TEST(ProbeCacheLoadTest, OfflineOrNotInstalledTouchesNothing) {
  CacheSandbox sandbox;
  test::add_fake_cursor(sandbox.fakes, {"gpt-5"});
  test::add_fake_opencode(sandbox.fakes, {"openai/gpt-5"});
  test::add_fake_pi(sandbox.fakes, {"openai/gpt-5"});
  for (Mode mode : {Mode::Auto, Mode::Refresh, Mode::None}) {
    // Everything is installed here, so being offline is the sole reason to skip, and it holds in
    // refresh mode too.
    EXPECT_EQ(load_cursor_outcome(k_all, true, mode), CursorOutcome{});
    EXPECT_EQ(load_opencode_outcome(k_all, true, mode), OpenCodeOutcome{});
    EXPECT_EQ(load_pi_outcome(k_all, true, mode), PiOutcome{});
    // These sets leave out the harness that is asked for; that others are installed makes no
    // difference.
    EXPECT_EQ(load_cursor_outcome({"opencode", "pi"}, false, mode), CursorOutcome{});
    EXPECT_EQ(load_opencode_outcome({"cursor"}, false, mode), OpenCodeOutcome{});
    EXPECT_EQ(load_pi_outcome({}, false, mode), PiOutcome{});
  }
  // This gives the comparisons above their meaning: a default outcome is a skipped one.
  EXPECT_EQ(CursorOutcome{}.status, ProbeStatus::Skipped);
  EXPECT_FALSE(std::filesystem::exists(sandbox.availability()));
  EXPECT_TRUE(sandbox.fakes.calls("cursor").empty());
  EXPECT_TRUE(sandbox.fakes.calls("pi").empty());
}

// An entry as the cache holds it, judged by the loaders without probing.
TEST(ProbeCacheLoadTest, CachedEntriesGiveTheirStatus) {
  CacheSandbox sandbox;
  // A probe would be logged and would fail, so a loader that started one by mistake could not go
  // unnoticed.
  test::add_failing_program(sandbox.fakes, "cursor");
  test::add_failing_program(sandbox.fakes, "pi");
  struct Case {
    const char* name;
    std::uint64_t fetched_at;
    std::uint64_t last_attempt_at;
    bool usable;
    Mode mode;
    ProbeStatus status;
  };
  std::uint64_t now = now_unix_secs();
  std::uint64_t old = an_hour_ago();
  // Equal stamps mean that the last attempt succeeded; a later attempt means it failed, which
  // turns even a fresh entry into StaleRetained. Stale rows use mode None, because Auto would
  // start a background refresh and Refresh would probe. The stored failure has fetch time 0 and
  // nothing to serve.
  const Case cases[] = {
      {"fresh", now, now, true, Mode::Auto, ProbeStatus::Hit},
      {"fresh after a failed attempt", now - 1, now, true, Mode::Auto, ProbeStatus::StaleRetained},
      {"fresh in refresh mode", now, now, true, Mode::Refresh, ProbeStatus::Hit},
      {"stale", old, old, true, Mode::None, ProbeStatus::Stale},
      {"stale after a failed attempt", old, now, true, Mode::None, ProbeStatus::StaleRetained},
      {"a stored failure", 0, now, false, Mode::None, ProbeStatus::Skipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An error is stored just when the last attempt is later than the last success, as a failed
    // probe leaves it.
    std::optional<std::string> error = c.last_attempt_at > c.fetched_at ? std::optional<std::string>("boom")
                                                                        : std::nullopt;
    CursorProbeResult cursor = c.usable ? testing::cursor_listing({"gpt-5"}) : CursorProbeResult{{}, false, "x"};
    ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(),
                                        CursorCacheEntry{1, c.fetched_at, c.last_attempt_at, error, cursor}));
    PiProbeResult pi = testing::pi_listing({"a/b"});
    // For the unusable row the slugs stay in place and the success flag alone is cleared, which is
    // enough to make the Pi entry unusable.
    pi.model_probe_success = c.usable;
    ASSERT_TRUE(write_pi_cache_file(pi_cache_path(), PiProbeCacheEntry{3, "pi", c.fetched_at, c.last_attempt_at,
                                                                       error, pi}));
    ProbeOutcomeSummary summary{c.fetched_at, error};
    bool served = c.status != ProbeStatus::Skipped;

    CursorOutcome cursor_outcome = load_cursor_outcome(k_all, false, c.mode);
    EXPECT_EQ(cursor_outcome.status, c.status);
    // The summary is expected even for the skipped row: a stored failure cannot be served, but its
    // time and error are still reported.
    EXPECT_EQ(cursor_outcome.cache, summary);
    EXPECT_EQ(cursor_outcome.result, served ? std::optional(cursor) : std::nullopt);

    PiOutcome pi_outcome = load_pi_outcome(k_all, false, c.mode);
    EXPECT_EQ(pi_outcome.status, c.status);
    EXPECT_EQ(pi_outcome.cache, summary);
    EXPECT_EQ(pi_outcome.result, served ? std::optional(pi) : std::nullopt);
    if (c.status == ProbeStatus::StaleRetained) {
      // The same status has a different number for each harness, so the codes are checked on
      // outcomes that came from real files.
      EXPECT_EQ(status_code(types::Harness::Cursor, cursor_outcome.status), 2);
      EXPECT_EQ(status_code(types::Harness::Pi, pi_outcome.status), 3);
    }
  }
  EXPECT_TRUE(sandbox.fakes.calls("cursor").empty());
  EXPECT_TRUE(sandbox.fakes.calls("pi").empty());
  // Cache-only with no file at all: skipped without cache information.
  EXPECT_EQ(load_opencode_outcome(k_all, false, Mode::None), OpenCodeOutcome{});
}

TEST(ProbeCacheLoadTest, AMissingCacheIsProbedOnceAndServedAfterwards) {
  CacheSandbox sandbox;
  test::add_fake_opencode(sandbox.fakes, {"openai/gpt-5", "anthropic/claude"});
  std::uint64_t before = now_unix_secs();
  OpenCodeOutcome first = load_opencode_outcome(k_all, false, Mode::Auto);
  EXPECT_EQ(first.status, ProbeStatus::Miss);
  EXPECT_EQ(first.result, testing::opencode_listing({"openai/gpt-5", "anthropic/claude"}));
  ASSERT_TRUE(first.cache);
  // The lower bound was read before the load, and the probe may run into a later second, so an
  // exact match cannot be expected.
  EXPECT_GE(first.cache->fetched_at, before);
  EXPECT_EQ(first.cache->last_error, std::nullopt);

  std::optional<OpenCodeCacheEntry> stored = read_opencode_cache();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->fetched_at, first.cache->fetched_at);
  // Equal stamps record that the latest attempt was the successful one; a later attempt time would
  // make the next load report StaleRetained.
  EXPECT_EQ(stored->last_attempt_at, stored->fetched_at);
  EXPECT_EQ(stored->result, first.result);

  // Refresh mode does not force a probe over a fresh entry, so this is a Hit and the call log
  // still holds a single run.
  OpenCodeOutcome second = load_opencode_outcome(k_all, false, Mode::Refresh);
  EXPECT_EQ(second.status, ProbeStatus::Hit);
  EXPECT_EQ(second.result, first.result);
  EXPECT_EQ(sandbox.fakes.calls("opencode"), std::vector<std::string>{"models"});
}

TEST(ProbeCacheLoadTest, AFailedFirstProbeIsStoredAndProbedAgain) {
  CacheSandbox sandbox;
  test::add_failing_program(sandbox.fakes, "cursor");
  // The second round finds the failure stored by the first. It is not usable, so Auto probes again
  // instead of serving it.
  for (int round = 0; round < 2; ++round) {
    CursorOutcome outcome = load_cursor_outcome(k_all, false, Mode::Auto);
    EXPECT_EQ(outcome.status, ProbeStatus::Failed);
    ASSERT_TRUE(outcome.cache);
    EXPECT_EQ(outcome.cache->last_error, "model probe failed: exit code 1");
    // A failed first probe still hands out its result, with no slugs and the error inside, unlike
    // a skipped load, which has none.
    EXPECT_EQ(outcome.result, (CursorProbeResult{{}, false, "model probe failed: exit code 1"}));
  }
  std::optional<CursorCacheEntry> stored = read_cursor_cache();
  ASSERT_TRUE(stored);
  // Zero stands for no success so far, so the entry cannot pass for a fresh one.
  EXPECT_EQ(stored->fetched_at, 0u);
  EXPECT_EQ(stored->last_error, "model probe failed: exit code 1");
  EXPECT_EQ(sandbox.fakes.calls("cursor").size(), 2u) << "a stored failure is no reason to skip a probe";
}

TEST(ProbeCacheLoadTest, AFailureOverAStaleSuccessKeepsIt) {
  CacheSandbox sandbox;
  test::add_failing_program(sandbox.fakes, "cursor");
  std::uint64_t old = an_hour_ago();
  CursorProbeResult listed = testing::cursor_listing({"gpt-5", "sonnet-4"});
  // Both stamps are an hour old and equal: a clean success that has simply aged.
  ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(), CursorCacheEntry{1, old, old, std::nullopt, listed}));

  // Refresh mode probes before it answers when the entry is stale. Auto would serve the old
  // listing and leave the probe to the background, and the failure could not be checked here.
  CursorOutcome outcome = load_cursor_outcome(k_all, false, Mode::Refresh);
  EXPECT_EQ(outcome.status, ProbeStatus::StaleRetained);
  EXPECT_EQ(outcome.result, listed);
  EXPECT_EQ(outcome.cache, (ProbeOutcomeSummary{old, "model probe failed: exit code 1"}));
  std::optional<CursorCacheEntry> stored = read_cursor_cache();
  ASSERT_TRUE(stored);
  // The fetch time stays at the old success while the attempt time moves on. Moving both would
  // make the old listing look newly fetched.
  EXPECT_EQ(stored->fetched_at, old);
  EXPECT_GT(stored->last_attempt_at, old);
  EXPECT_EQ(stored->result, listed);
  // Later loads know the latest attempt failed.
  EXPECT_EQ(load_cursor_outcome(k_all, false, Mode::None).status, ProbeStatus::StaleRetained);
}

TEST(ProbeCacheLoadTest, WithoutALockTheLoaderProbesAndWritesNothing) {
  CacheSandbox sandbox;
  test::add_fake_pi(sandbox.fakes, {"openai/gpt-5"});
  // A file where the cache folder belongs: nothing can be read, locked or
  // written there.
  test::write_file(sandbox.availability(), "not a folder");
  PiOutcome outcome = load_pi_outcome(k_all, false, Mode::Auto);
  // A cache folder that cannot be used costs the caching alone: the probe runs without the lock
  // and its result is returned as an ordinary Miss.
  EXPECT_EQ(outcome.status, ProbeStatus::Miss);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.result->model_slugs, std::set<std::string>{"openai/gpt-5"});
  EXPECT_EQ(test::read_file(sandbox.availability()), "not a folder");
}

TEST(ProbeCacheLoadTest, ALoaderWaitingForTheLockServesWhatTheHolderWrote) {
  CacheSandbox sandbox;
  test::add_fake_pi(sandbox.fakes, {"openai/gpt-5"});
  test::TempDir work;
  // The folder has to exist before the holder starts, since flock creates the lock file but not
  // the folder around it.
  std::filesystem::create_directories(sandbox.availability());
  // The slug differs from the one the fake program lists, so the outcome shows whether it came
  // from the holder or from a probe.
  PiProbeCacheEntry fresh{3, "pi", now_unix_secs(), now_unix_secs(), std::nullopt,
                          testing::pi_listing({"from/holder"})};
  // The entry is prepared with the real writer outside the cache folder, so the loader's first
  // read finds no cache and it goes on to ask for the lock.
  ASSERT_TRUE(write_pi_cache_file(work / "fresh.json", fresh));
  // The holder takes the lock, says so, waits for the word and then puts a
  // fresh entry in place before it lets go.
  std::string dir = work.path().string();
  // The loop gives up after 6000 naps of 0.01 seconds, about a minute, so a failed test leaves no
  // holder behind for good. The entry is copied under another name and then moved, which keeps the
  // loader from reading a half-written file where both folders share a filesystem.
  test::write_file(work / "holder.sh", "touch '" + dir + "/held'\n"
                                       "i=0\n"
                                       "while [ ! -e '" + dir + "/go' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                       "cp '" + dir + "/fresh.json' '" + dir + "/next' && mv '" + dir + "/next' '" +
                                       pi_cache_path().string() + "'\n");
  // flock keeps the lock for as long as the script runs and passes on its exit code, which the
  // wait further down expects to be 0.
  pid_t holder = test::start_program(
      "/bin/sh", {"-c", "exec flock '" + pi_lock_path().string() + "' /bin/sh '" + dir + "/holder.sh'"});
  // The loader may start only once the lock is held; otherwise it could take the lock itself and
  // probe.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(work / "held"); }));

  PiOutcome outcome;
  // The thread writes to outcome by reference, so it must not be read before the join.
  std::thread loader([&] { outcome = load_pi_outcome(k_all, false, Mode::Auto); });
  // The answer is stored and checked after the join. A fatal assertion here would return while the
  // thread is still joinable, and destroying such a thread ends the whole process.
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(pi_lock_path()); });
  // The word is given even if no waiting was seen, so that the holder and the loader can both
  // finish.
  test::write_file(work / "go", "");
  loader.join();
  EXPECT_EQ(test::wait_program(holder), 0);

  EXPECT_TRUE(awaited) << "the loader never waited for the lock";
  // No cache file existed when the loader started, so a Hit means that it read the cache again
  // after it got the lock.
  EXPECT_EQ(outcome.status, ProbeStatus::Hit);
  EXPECT_EQ(outcome.result, fresh.result);
  EXPECT_TRUE(sandbox.fakes.calls("pi").empty()) << "the holder's entry spared the probe";
}

}  // namespace
}  // namespace kivo::harness::probe
