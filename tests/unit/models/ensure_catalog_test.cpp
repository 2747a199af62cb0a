#include "models/catalog_cache/ensure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "harness/probe_cache.hpp"
#include "models/catalog_cache/claim.hpp"
#include "models/catalog_cache/fetch_failure.hpp"
#include "models/catalog_cache/status_json.hpp"
#include "models/refresh_modes.hpp"
#include "platform/fs/atomic_write.hpp"
#include "support/catalog_server.hpp"
#include "support/child_process.hpp"
#include "support/fake_programs.hpp"
#include "support/json_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::models::catalog_cache {
namespace {

using harness::probe::ProbeRefreshMode;
using test::HttpReply;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// The background refresh starts the built program, never this test binary.
const std::filesystem::path k_kivo = KIVO_BIN;

// Claims and failure records hold the time as a number, while a snapshot holds it as decimal text,
// hence the conversion in `stale_snapshot`.
std::uint64_t now() { return harness::probe::now_unix_secs(); }

CachedModel row(std::string id) {
  CachedModel out;
  out.id = std::move(id);
  out.provider = "Old";
  return out;
}

using Spawned = BackgroundRefresh::Spawned;
using AlreadyInProgress = BackgroundRefresh::AlreadyInProgress;
using Cooldown = BackgroundRefresh::Cooldown;
using SpawnFailed = BackgroundRefresh::SpawnFailed;

CatalogStatus stale(BackgroundRefresh::Value refresh, std::optional<std::string> last_failure = std::nullopt) {
  return CatalogStatus{CatalogStatus::Stale{BackgroundRefresh{std::move(refresh)}, std::move(last_failure)}};
}

// A project with its catalog endpoint on 127.0.0.1, online, asking for
// every provider.
struct CatalogSandbox {
  // The order of the members matters: `kivo_dir` is built from `project`, and `endpoint` needs the
  // URL of a running `server`. Destruction runs backwards, so the environment is restored before
  // the server and the directory go away.
  TempDir project;
  std::filesystem::path kivo_dir = project / ".kivo";
  test::CatalogServer server;
  ScopedEnv endpoint{"KIVO_MODELS_API_URL", server.url()};
  // Given no value, so that a setting inherited from the shell cannot turn these loads into
  // offline ones.
  ScopedEnv offline{"KIVO_OFFLINE", std::nullopt};
  ScopedEnv managed{"HALVORAN_MANAGED", std::nullopt};
  std::vector<std::string> providers = {"*"};
  // A stand-in worker that only logs how it was started.
  test::FakePrograms workers;

  CatalogSandbox() { workers.add("worker", "true"); }

  std::filesystem::path stand_in() const { return workers.path("worker"); }

  // Three days is 72 hours, well past the default lifetime of 24, so the snapshot is stale unless
  // a test passes a much longer lifetime.
  Snapshot stale_snapshot(std::uint64_t revision) const {
    return Snapshot{{row("old-model")}, std::to_string(now() - 3 * 24 * 3600), revision};
  }
  // A failed assertion leaves this helper only; the calling test carries on with its next
  // statement.
  void write(const Snapshot& snapshot) const { ASSERT_TRUE(write_cache(kivo_dir, snapshot)); }
  Snapshot on_disk() const { return read_cache(kivo_dir).value(); }

  Result<CatalogView> load(RefreshMode mode, std::optional<std::filesystem::path> program = std::nullopt,
                           std::uint32_t ttl_hours = 24) const {
    // No load here may start this test binary.
    if (!program) {
      program = stand_in();
    }
    return ensure_catalog(kivo_dir, ttl_hours, mode, providers, program);
  }

  bool claim_exists() const { return std::filesystem::exists(claim_path(kivo_dir)); }
  std::optional<RefreshClaim> claim() const { return read_claim(kivo_dir).value(); }
};

// Directory iteration has no defined order, so the names are sorted to make a comparison with a
// fixed list dependable.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EnsureCatalogTest, WithoutACacheTheCatalogIsFetchedInTheForeground) {
  CatalogSandbox sandbox;
  Result<CatalogView> view = sandbox.load(RefreshMode::Auto);
  ASSERT_TRUE(view) << view.error().message();
  // The 7 is the number of models in the server's default answer, the same count as the rows
  // checked next. The first write to an empty project gets revision 1.
  EXPECT_EQ(view->status, (CatalogStatus{CatalogStatus::Refreshed{7}}));
  EXPECT_EQ(view->models.size(), 7u);
  Snapshot written = sandbox.on_disk();
  EXPECT_EQ(written.revision, 1u);
  EXPECT_EQ(written.models, view->models);
  EXPECT_EQ(written.fetched_at, view->fetched_at);
  EXPECT_TRUE(is_fresh(written, 24));
  EXPECT_EQ(sandbox.server.gets(), 1u);
  EXPECT_EQ(catalog_warning(view->status), std::nullopt);

  // Failing with nothing to fall back on: an error, and no failure record.
  CatalogSandbox failing;
  // The environment belongs to the whole process, so the endpoint now names this second server. A
  // load through the first sandbox would reach it too.
  failing.server.answer(HttpReply{500, "down"});
  Result<CatalogView> failed = failing.load(RefreshMode::Auto);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "models cache is empty and cannot be refreshed: automatic refresh failed: HTTP error: " +
                failing.server.url() +
                " \u2014 500: request failed with HTTP status 500. Run `kivo models refresh` to populate it.");
  EXPECT_EQ(error::exit_code_class(failed.error()), 3);
  // Without a record there is no cooldown, which is why the next load can go straight to the
  // server again and report a different error.
  EXPECT_FALSE(std::filesystem::exists(last_failure_path(failing.kivo_dir)));
  EXPECT_FALSE(std::filesystem::exists(cache_path(failing.kivo_dir)));

  // An empty answer is no catalog either.
  failing.server.answer(HttpReply{200, "{\"openai\": {\"models\": {}}}"});
  Result<CatalogView> empty = failing.load(RefreshMode::Auto);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "models cache is empty and cannot be refreshed: API returned an empty catalog and no prior cache exists. "
            "Run `kivo models refresh` to populate it.");
}

TEST(EnsureCatalogTest, AFreshCacheCostsOneReadAndNoLockFile) {
  CatalogSandbox sandbox;
  Snapshot fresh{{row("m")}, now_unix_secs(), 3};
  sandbox.write(fresh);
  Result<CatalogView> view = sandbox.load(RefreshMode::Auto);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(*view, (CatalogView{fresh.models, fresh.fetched_at, CatalogStatus{CatalogStatus::AlreadyFresh{}}}));
  // The exact listing is the real check: a lock, claim or temporary file left by the load would
  // appear here as an extra name.
  EXPECT_EQ(entries(sandbox.kivo_dir), std::vector<std::string>{"models-cache.json"});
  EXPECT_EQ(sandbox.server.gets(), 0u);
  EXPECT_TRUE(sandbox.workers.calls("worker").empty());
}

TEST(EnsureCatalogTest, AStaleCacheIsServedWhileTheWorkerRefreshesIt) {
  CatalogSandbox sandbox;
  Snapshot old = sandbox.stale_snapshot(4);
  sandbox.write(old);
  Result<CatalogView> view = sandbox.load(RefreshMode::Auto, k_kivo);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->status, stale(Spawned{}));
  EXPECT_EQ(view->models, old.models);
  EXPECT_EQ(catalog_warning(view->status), "using stale models cache; background refresh started");

  // Both conditions are needed. The new revision, 4 + 1 = 5, can be visible while the worker still
  // holds its claim, and the directory is listed below.
  bool done = test::wait_until([&] { return sandbox.on_disk().revision == 5 && !sandbox.claim_exists(); });
  ASSERT_TRUE(done) << "the worker did not refresh the cache";
  EXPECT_EQ(sandbox.on_disk().models.size(), 7u);
  EXPECT_EQ(sandbox.server.gets(), 1u);
  // The token file went as soon as the claim named it.
  for (const std::string& name : entries(sandbox.kivo_dir)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind(".models-claim-token-", 0), std::string::npos) << name;
  }
}

TEST(EnsureCatalogTest, ALoadWhileTheWorkerFetchesFindsItInProgress) {
  CatalogSandbox sandbox;
  // Holding back the answer keeps the worker in the middle of its fetch, and its claim alive,
  // until `release` is called.
  sandbox.server.hold();
  sandbox.write(sandbox.stale_snapshot(1));
  Result<CatalogView> first = sandbox.load(RefreshMode::Auto, k_kivo);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->status, stale(Spawned{}));
  // Once the request has arrived the worker is known to be running, so the second load meets a
  // live claim rather than a race with the start.
  ASSERT_TRUE(test::wait_until([&] { return sandbox.server.gets() == 1; }));

  Result<CatalogView> second = sandbox.load(RefreshMode::Auto, k_kivo);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->status, stale(AlreadyInProgress{}));
  EXPECT_EQ(catalog_warning(second->status), "using stale models cache; background refresh already in progress");

  sandbox.server.release();
  ASSERT_TRUE(test::wait_until([&] { return sandbox.on_disk().revision == 2 && !sandbox.claim_exists(); }));
  Result<CatalogView> third = sandbox.load(RefreshMode::Auto, k_kivo);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->status, (CatalogStatus{CatalogStatus::AlreadyFresh{}}));
  // Three loads cost one request: the second found the claim and the third found the fresh cache.
  EXPECT_EQ(sandbox.server.gets(), 1u);
}

TEST(EnsureCatalogTest, DeadClaimsAreReplacedAndALiveOneIsLeftAlone) {
  CatalogSandbox sandbox;
  sandbox.providers = {"anthropic", "Open AI"};
  sandbox.write(sandbox.stale_snapshot(4));
  const std::string root = sandbox.project.path().string();
  const std::string kivo = sandbox.kivo_dir.string();
  int started = 0;
  // A claim 200 seconds old has expired. One stamped 1000 seconds ahead is dead as well; otherwise
  // a clock that was once wrong could block refreshes until that time came round.
  for (std::uint64_t at : {now() - 200, now() + 1000}) {
    ASSERT_TRUE(fs::atomic_write(claim_path(sandbox.kivo_dir), write_claim_json(RefreshClaim{"dead", at})));
    std::uint64_t before = now();
    Result<CatalogView> view = sandbox.load(RefreshMode::Auto);
    std::uint64_t after = now();
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->status, stale(Spawned{})) << at;
    std::optional<RefreshClaim> claim = sandbox.claim();
    ASSERT_TRUE(claim);
    EXPECT_NE(claim->token, "dead");
    // Stamped during the load, however long it took.
    EXPECT_GE(claim->at, before);
    EXPECT_LE(claim->at, after);
    ++started;
    // The load does not wait for the worker, so its log entry may come later. Reading `back()`
    // before the count is reached would give the previous round's call, or none at all.
    ASSERT_TRUE(test::wait_until([&] { return sandbox.workers.calls("worker").size() == std::size_t(started); }));
    // The log joins arguments with blanks, so the provider `Open AI` shows up unquoted. The
    // expected revision is that of the stale snapshot, and the token must be the one now in the
    // claim file.
    EXPECT_EQ(sandbox.workers.calls("worker").back(),
              "--root " + root + " models __refresh-catalog --kivo-dir " + kivo +
                  " --refresh-after-hours 24 --provider anthropic --provider Open AI --expected-revision 4"
                  " --claim-token " + claim->token);
  }

  // The stand-in left its claim live: no second worker.
  std::optional<RefreshClaim> live = sandbox.claim();
  Result<CatalogView> view = sandbox.load(RefreshMode::Auto);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->status, stale(AlreadyInProgress{}));
  // The whole claim is compared, so neither its token nor its time may be renewed by a load that
  // merely finds it.
  EXPECT_EQ(sandbox.claim(), live);
  EXPECT_EQ(sandbox.workers.calls("worker").size(), 2u);

  // With no providers the worker gets no "--provider"; with a lifetime of
  // 0 even a cache written just now is refreshed in the background.
  std::filesystem::remove(claim_path(sandbox.kivo_dir));
  sandbox.write(Snapshot{{row("m")}, now_unix_secs(), 4});
  sandbox.providers = {};
  Result<CatalogView> unlimited = sandbox.load(RefreshMode::Auto, std::nullopt, 0);
  ASSERT_TRUE(unlimited) << unlimited.error().message();
  EXPECT_EQ(unlimited->status, stale(Spawned{}));
  ASSERT_TRUE(test::wait_until([&] { return sandbox.workers.calls("worker").size() == 3; }));
  EXPECT_EQ(sandbox.workers.calls("worker").back(),
            "--root " + root + " models __refresh-catalog --kivo-dir " + kivo +
                " --refresh-after-hours 0 --expected-revision 4 --claim-token " + sandbox.claim()->token);
  EXPECT_EQ(sandbox.server.gets(), 0u);
}

TEST(EnsureCatalogTest, ARecentFailureHoldsTheWorkerBack) {
  CatalogSandbox sandbox;
  sandbox.write(sandbox.stale_snapshot(2));
  const std::string reason = "fetch failed: HTTP error: x \u2014 0: refused";
  // A failure 10 seconds old is inside the cooldown, and so is one stamped 1000 seconds ahead.
  // This is the opposite of claims, where a time in the future counts as dead.
  for (std::uint64_t at : {now() - 10, now() + 1000}) {
    record_failure(sandbox.kivo_dir, FetchFailure{at, reason});
    Result<CatalogView> view = sandbox.load(RefreshMode::Auto);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->status, stale(Cooldown{}, reason)) << at;
    EXPECT_EQ(catalog_warning(view->status),
              "using stale models cache; background refresh suppressed by cooldown; previous refresh failed: " + reason);
  }
  // A suppressed refresh must leave no claim, or later loads would report a worker that does not
  // exist.
  EXPECT_FALSE(sandbox.claim_exists());

  // An old failure is only reported.
  record_failure(sandbox.kivo_dir, FetchFailure{now() - 400, reason});
  Result<CatalogView> view = sandbox.load(RefreshMode::Auto);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->status, stale(Spawned{}, reason));
  EXPECT_TRUE(test::wait_until([&] { return sandbox.workers.calls("worker").size() == 1; }));
  EXPECT_EQ(sandbox.server.gets(), 0u);
}

TEST(EnsureCatalogTest, AWorkerFailingAgainstADownEndpointStartsTheCooldown) {
  CatalogSandbox sandbox;
  sandbox.server.answer(HttpReply{500, "down"});
  Snapshot old = sandbox.stale_snapshot(3);
  sandbox.write(old);
  Result<CatalogView> first = sandbox.load(RefreshMode::Auto, k_kivo);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->status, stale(Spawned{}));
  // The claim must be gone too, since the second load is meant to be stopped by the cooldown and
  // not by a refresh in progress.
  ASSERT_TRUE(test::wait_until([&] { return read_last_failure(sandbox.kivo_dir) && !sandbox.claim_exists(); }))
      << "the worker recorded no failure";
  const std::string reason =
      "fetch failed: HTTP error: " + sandbox.server.url() + " \u2014 500: request failed with HTTP status 500";
  EXPECT_EQ(read_last_failure(sandbox.kivo_dir)->reason, reason);
  // A failed refresh leaves the rows, the time and the revision as they were.
  EXPECT_EQ(sandbox.on_disk(), old);

  Result<CatalogView> second = sandbox.load(RefreshMode::Auto, k_kivo);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->status, stale(Cooldown{}, reason));
  EXPECT_EQ(catalog_warning(second->status),
            "using stale models cache; background refresh suppressed by cooldown; previous refresh failed: " + reason);
  EXPECT_FALSE(sandbox.claim_exists());
  EXPECT_EQ(sandbox.server.gets(), 1u);
}

// Runs `load` on a thread while a second process holds the lock at
// `lock_path`; `meanwhile` runs once the load waits for it.
template <class Load, class Meanwhile>
void while_lock_is_held(const std::filesystem::path& lock_path, const TempDir& work, Load load, Meanwhile meanwhile) {
  // The two files under `work` are a handshake: `held` tells this process that the lock is taken,
  // and `go` tells the helper to let go and exit.
  pid_t holder = test::start_program(
      KIVO_TEST_HELPER, {"hold", lock_path.string(), (work / "held").string(), (work / "go").string()});
  // This assertion may return early because no thread exists yet.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(work / "held"); }));
  std::thread loader(load);
  // The result is kept and checked after the join. Returning from here with the thread still
  // joinable would end the whole test program through `std::terminate`.
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(lock_path); });
  meanwhile();
  // Written after `meanwhile`, so the load cannot get the lock before the peer's change is on
  // disk.
  test::write_file(work / "go", "");
  loader.join();
  EXPECT_EQ(test::wait_program(holder), 0);
  EXPECT_TRUE(awaited) << "the load never waited for " << lock_path;
}

TEST(EnsureCatalogTest, AnotherProcessWritingFirstSparesTheWork) {
  CatalogSandbox sandbox;
  TempDir work;
  // A peer writes a new (still stale) revision while this load waits for
  // the claim lock.
  sandbox.write(sandbox.stale_snapshot(1));
  // The peer's snapshot is stale as well, so `PeerRefreshed` can only come from the revision
  // moving from 1 to 2 during the wait, not from the cache having become fresh.
  Snapshot peer = sandbox.stale_snapshot(2);
  peer.models.push_back(row("peer-model"));
  // Starting from an error means that a load which never ran fails the check below instead of
  // passing on a default value.
  Result<CatalogView> view = AppError::Internal{"not run"};
  while_lock_is_held(
      claim_lock_path(sandbox.kivo_dir), work, [&] { view = sandbox.load(RefreshMode::Auto); },
      [&] { sandbox.write(peer); });
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(*view, (CatalogView{peer.models, peer.fetched_at, CatalogStatus{CatalogStatus::PeerRefreshed{}}}));
  EXPECT_TRUE(sandbox.workers.calls("worker").empty());

  // A foreground fetch that waited for the cache lock finds the peer's
  // fresh cache.
  CatalogSandbox empty;
  // A new directory is needed because the first one still contains `held` and `go`, which would
  // satisfy the handshake before the second lock was taken.
  TempDir work2;
  Snapshot fresh{{row("fresh")}, now_unix_secs(), 9};
  Result<CatalogView> waited = AppError::Internal{"not run"};
  // The peer's write happens while the helper holds the cache lock. `write_cache` therefore must
  // not wait for that lock itself, as `go` is written only after it returns.
  while_lock_is_held(
      cache_lock_path(empty.kivo_dir), work2, [&] { waited = empty.load(RefreshMode::Auto); },
      [&] { empty.write(fresh); });
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_EQ(*waited, (CatalogView{fresh.models, fresh.fetched_at, CatalogStatus{CatalogStatus::AlreadyFresh{}}}));
  EXPECT_EQ(empty.server.gets(), 0u);
}

TEST(EnsureCatalogTest, ForceFetchesThroughFreshnessAndCooldown) {
  CatalogSandbox sandbox;
  sandbox.write(Snapshot{{row("m")}, now_unix_secs(), 3});
  Result<CatalogView> fresh = sandbox.load(RefreshMode::Force);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->status, (CatalogStatus{CatalogStatus::Refreshed{7}}));
  // The forced fetch builds on the cached revision: 3 becomes 4 even though the cache was fresh.
  EXPECT_EQ(sandbox.on_disk().revision, 4u);

  // Through a young failure, which a success then clears.
  sandbox.write(sandbox.stale_snapshot(4));
  // Stamped now, the failure is as deep in the cooldown as it can be.
  record_failure(sandbox.kivo_dir, FetchFailure{now(), "fetch failed: earlier"});
  Result<CatalogView> cooled = sandbox.load(RefreshMode::Force);
  ASSERT_TRUE(cooled) << cooled.error().message();
  EXPECT_EQ(cooled->status, (CatalogStatus{CatalogStatus::Refreshed{7}}));
  EXPECT_FALSE(std::filesystem::exists(last_failure_path(sandbox.kivo_dir)));
  EXPECT_EQ(sandbox.server.gets(), 2u);

  // A failed fetch serves the previous cache and records why.
  Snapshot previous = sandbox.stale_snapshot(6);
  sandbox.write(previous);
  sandbox.server.answer(HttpReply{404, ""});
  // The two clock readings bracket the load, so the recorded time can be checked without assuming
  // how long the fetch took.
  std::uint64_t before = now();
  Result<CatalogView> failed = sandbox.load(RefreshMode::Force);
  std::uint64_t after = now();
  ASSERT_TRUE(failed) << failed.error().message();
  const std::string reason =
      "fetch failed: HTTP error: " + sandbox.server.url() + " \u2014 404: request failed with HTTP status 404";
  EXPECT_EQ(*failed, (CatalogView{previous.models, previous.fetched_at,
                                  CatalogStatus{CatalogStatus::StaleFallback{reason}}}));
  EXPECT_EQ(catalog_warning(failed->status), "models cache refresh failed: " + reason + "; using stale cache");
  std::optional<FetchFailure> recorded = read_last_failure(sandbox.kivo_dir);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->reason, reason);
  EXPECT_GE(recorded->at, before);
  EXPECT_LE(recorded->at, after);
  // The fallback writes no snapshot, so the revision stays at 6.
  EXPECT_EQ(sandbox.on_disk().revision, 6u);

  // An empty answer falls back the same way.
  sandbox.server.answer(HttpReply{200, "{}"});
  // The 404 was recorded a moment ago, so this load also shows that forcing ignores a cooldown
  // caused by a real failure.
  Result<CatalogView> empty = sandbox.load(RefreshMode::Force);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->status, (CatalogStatus{CatalogStatus::StaleFallback{"API returned empty catalog"}}));

  // The foreground mode respects the cooldown: nothing is fetched.
  std::size_t gets = sandbox.server.gets();
  Result<CatalogView> foreground = sandbox.load(RefreshMode::Foreground);
  ASSERT_TRUE(foreground) << foreground.error().message();
  // The reason given is the cooldown itself, not the text of the failure that started it.
  EXPECT_EQ(foreground->status,
            (CatalogStatus{CatalogStatus::StaleFallback{"recent fetch attempt failed; backing off (cooldown)"}}));
  EXPECT_EQ(sandbox.server.gets(), gets);
}

TEST(EnsureCatalogTest, CacheOnlyServesWhatIsThere) {
  CatalogSandbox sandbox;
  Result<CatalogView> none = sandbox.load(RefreshMode::CacheOnly);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "models cache is empty and cannot be refreshed: --no-refresh-models was passed and no cached catalog is "
            "available. Run `kivo models refresh` to populate it.");
  {
    // Blanks around the value and capital letters still switch offline mode on. The block ends the
    // override before the loads that follow.
    ScopedEnv offline("KIVO_OFFLINE", " Yes ");
    // This variable changes the command suggested in the message; the error above, without it,
    // suggests the shorter form.
    ScopedEnv managed("HALVORAN_MANAGED", "1");
    // Forcing does not override offline mode: with nothing cached it is an error, and with a cache
    // the stale rows are served.
    Result<CatalogView> forced = sandbox.load(RefreshMode::Force);
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error().message(),
              "models cache is empty and cannot be refreshed: KIVO_OFFLINE is set and no cached catalog is available. "
              "Run `halvoran kivo models refresh` to populate it. KIVO_OFFLINE keeps that refresh offline too: unset "
              "it for the refresh (`env -u KIVO_OFFLINE halvoran kivo models refresh`).");
  }
  Snapshot old = sandbox.stale_snapshot(2);
  sandbox.write(old);
  // One expected view serves the cache-only mode and the offline variable alike, since both report
  // `Offline` whatever the age of the cache.
  const CatalogView offline_view{old.models, old.fetched_at, CatalogStatus{CatalogStatus::Offline{}}};
  EXPECT_EQ(sandbox.load(RefreshMode::CacheOnly).value(), offline_view);
  {
    ScopedEnv offline("KIVO_OFFLINE", "1");
    EXPECT_EQ(sandbox.load(RefreshMode::Auto).value(), offline_view);
    EXPECT_EQ(sandbox.load(RefreshMode::Force).value(), offline_view);
  }
  EXPECT_EQ(catalog_warning(offline_view.status), std::nullopt);
  EXPECT_EQ(sandbox.server.gets(), 0u);
  EXPECT_TRUE(sandbox.workers.calls("worker").empty());
  EXPECT_FALSE(sandbox.claim_exists());
}

TEST(EnsureCatalogTest, AnExhaustedRevisionWritesNothing) {
  CatalogSandbox sandbox;
  // At the largest 64-bit value the next revision would wrap round to 0 and look older than the
  // one it replaces.
  sandbox.write(sandbox.stale_snapshot(std::numeric_limits<std::uint64_t>::max()));
  // The raw text is compared, so even a rewrite with equal content but another layout would show.
  std::string before = read_file(cache_path(sandbox.kivo_dir));
  Result<CatalogView> view = sandbox.load(RefreshMode::Force);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "config error: invalid config: catalog snapshot revision exhausted");
  EXPECT_EQ(read_file(cache_path(sandbox.kivo_dir)), before);
  // The fetch comes first and the revision is found exhausted afterwards, so one request is still
  // made.
  EXPECT_EQ(sandbox.server.gets(), 1u);
}

TEST(EnsureCatalogTest, AWorkerThatCannotStartReleasesItsClaim) {
  CatalogSandbox sandbox;
  Snapshot old = sandbox.stale_snapshot(3);
  sandbox.write(old);
  std::filesystem::path missing = sandbox.project / "no-such-kivo";
  Result<CatalogView> view = sandbox.load(RefreshMode::Auto, missing);
  ASSERT_TRUE(view) << view.error().message();
  // The reason contains text from the system, so the nested variants are opened by hand and
  // searched for its parts. `get_if` gives null when another alternative is held, hence the
  // assertion before each use.
  const auto* status = std::get_if<CatalogStatus::Stale>(&view->status.value);
  ASSERT_NE(status, nullptr);
  const auto* failed = std::get_if<SpawnFailed>(&status->refresh.value);
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->reason.find(missing.string()), std::string::npos) << failed->reason;
  EXPECT_NE(failed->reason.find("No such file or directory"), std::string::npos) << failed->reason;
  EXPECT_EQ(catalog_warning(view->status), "using stale models cache; background refresh failed to spawn: " + failed->reason);
  EXPECT_EQ(view->models, old.models);
  // The claim is made before the start is tried. Left behind, it would hold off later loads
  // although no worker ran.
  EXPECT_FALSE(sandbox.claim_exists());

  // A claim that cannot be read is a preparation failure: the first
  // snapshot is served and no claim is made.
  std::filesystem::create_directory(claim_path(sandbox.kivo_dir));
  Result<CatalogView> unprepared = sandbox.load(RefreshMode::Auto);
  ASSERT_TRUE(unprepared) << unprepared.error().message();
  EXPECT_EQ(unprepared->status, stale(SpawnFailed{"I/O operation failed for <unknown>: Is a directory"}));
  EXPECT_EQ(unprepared->models, old.models);
  EXPECT_TRUE(sandbox.workers.calls("worker").empty());
}

TEST(EnsureCatalogTest, StatusesHaveTheirWarningsAndJsonForms) {
  struct Case {
    CatalogStatus status;
    std::optional<std::string> warning;
    std::string json;
  };
  // The JSON keys come out in alphabetical order, and a missing last failure is written as `null`
  // rather than left out. In a warning it follows the refresh state after a semicolon.
  const Case cases[] = {
      {CatalogStatus{CatalogStatus::AlreadyFresh{}}, std::nullopt, R"({"status":"already_fresh"})"},
      {CatalogStatus{CatalogStatus::PeerRefreshed{}}, std::nullopt, R"({"status":"peer_refreshed"})"},
      {CatalogStatus{CatalogStatus::Refreshed{12}}, std::nullopt, R"({"models_count":12,"status":"refreshed"})"},
      {CatalogStatus{CatalogStatus::Offline{}}, std::nullopt, R"({"status":"offline"})"},
      {stale(Spawned{}), "using stale models cache; background refresh started",
       R"({"last_failure":null,"refresh":{"status":"spawned"},"status":"stale"})"},
      {stale(AlreadyInProgress{}, "r"), "using stale models cache; background refresh already in progress; previous "
                                        "refresh failed: r",
       R"({"last_failure":"r","refresh":{"status":"already_in_progress"},"status":"stale"})"},
      {stale(Cooldown{}), "using stale models cache; background refresh suppressed by cooldown",
       R"({"last_failure":null,"refresh":{"status":"cooldown"},"status":"stale"})"},
      {stale(SpawnFailed{"no exe"}, "r"),
       "using stale models cache; background refresh failed to spawn: no exe; previous refresh failed: r",
       R"({"last_failure":"r","refresh":{"reason":"no exe","status":"spawn_failed"},"status":"stale"})"},
      {CatalogStatus{CatalogStatus::StaleFallback{"fetch failed: x"}},
       "models cache refresh failed: fetch failed: x; using stale cache",
       R"({"reason":"fetch failed: x","status":"stale_fallback"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalog_warning(c.status), c.warning) << c.json;
    EXPECT_EQ(test::json_text(catalog_status_json(c.status)), c.json);
  }
  // The refresh part has the same form by itself as it has nested inside a stale status.
  EXPECT_EQ(test::json_text(background_refresh_json(BackgroundRefresh{SpawnFailed{"x"}})),
            R"({"reason":"x","status":"spawn_failed"})");
}

TEST(EnsureCatalogTest, RefreshFlagsChooseBothModes) {
  // The first flag asks for a refresh and the second forbids one; each result sets the probe mode
  // and the catalog mode together.
  EXPECT_EQ(refresh_modes_from_flags(false, false).value(), (RefreshModes{ProbeRefreshMode::Auto, RefreshMode::Auto}));
  EXPECT_EQ(refresh_modes_from_flags(true, false).value(),
            (RefreshModes{ProbeRefreshMode::Refresh, RefreshMode::Force}));
  EXPECT_EQ(refresh_modes_from_flags(false, true).value(),
            (RefreshModes{ProbeRefreshMode::None, RefreshMode::CacheOnly}));
  Result<RefreshModes> both = refresh_modes_from_flags(true, true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(),
            "config error: invalid config: --refresh-models and --no-refresh-models cannot be used together");
  // Contradictory flags are class 2, whereas the empty catalog that could not be fetched was class
  // 3.
  EXPECT_EQ(error::exit_code_class(both.error()), 2);
}

}  // namespace
}  // namespace kivo::models::catalog_cache
