/*
 * Runs the kivo binary's `models __refresh-catalog` command as a child process and checks what it
 * leaves behind: exit code, output, cache file, claim file, failure record and number of requests
 * served. Each test builds a WorkerProject, writes a claim file, starts a worker and reads the
 * state back from disk. The claim must be written before the worker starts, because a worker that
 * does not find its own token there does nothing. The last two tests start workers directly and
 * hold the server's answer, so that they can act while a fetch is still open.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "fs/file_lock.hpp"
#include "harness/probe_cache.hpp"
#include "models/catalog_cache/claim.hpp"
#include "models/catalog_cache/fetch_failure.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "platform/fs/atomic_write.hpp"
#include "support/catalog_server.hpp"
#include "support/child_process.hpp"
#include "support/run_kivo.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

namespace cache = models::catalog_cache;

// The token worker_args passes to each worker. A test that wants the worker to act writes this
// same token into the claim file; any other token stands for somebody else's claim.
constexpr const char* k_token = ".models-claim-token-Wk7rQ2";

std::uint64_t now() { return harness::probe::now_unix_secs(); }

// A project whose models cache is stale, and a catalog endpoint of its own.
struct WorkerProject {
  // The order of these members matters: root is built from dir, and kivo_dir from root, so each
  // must be declared after the one it uses.
  TempDir dir;
  std::filesystem::path root = dir.path();
  std::filesystem::path kivo_dir = root / ".kivo";
  CatalogServer server;
  // Three days old against the 24 hours in worker_args, so the cache counts as stale. Revision 1
  // is what a worker must expect in order to go on and fetch.
  cache::Snapshot old{{}, std::to_string(now() - 3 * 24 * 3600), 1};

  // Writes the stale snapshot to disk and keeps it in `old`, so that a test can prove an untouched
  // cache by comparing on_disk() with it.
  WorkerProject() {
    models::CachedModel row;
    row.id = "old-model";
    row.provider = "Old";
    old.models.push_back(row);
    write_file(root / "kivo.toml", "");
    EXPECT_TRUE(cache::write_cache(kivo_dir, old));
  }

  // Replaces any claim already there, which lets a test hand out a new one before each run. `at`
  // is the claim's time in Unix seconds.
  void claim(std::string token, std::uint64_t at) const {
    EXPECT_TRUE(fs::atomic_write(cache::claim_path(kivo_dir), cache::write_claim_json({std::move(token), at})));
  }
  std::optional<cache::RefreshClaim> current_claim() const { return cache::read_claim(kivo_dir).value(); }
  cache::Snapshot on_disk() const { return cache::read_cache(kivo_dir).value(); }

  // Tests overwrite entries of this list by position: index 1 is the root and index 7 the lifetime
  // in hours. A new argument put in front of them would shift both.
  std::vector<std::string> worker_args(std::uint64_t expected_revision, std::string kivo = "") const {
    return {"--root",
            root.string(),
            "models",
            "__refresh-catalog",
            "--kivo-dir",
            kivo.empty() ? kivo_dir.string() : kivo,
            "--refresh-after-hours",
            "24",
            "--provider",
            "anthropic",
            "--provider",
            "openai",
            "--expected-revision",
            std::to_string(expected_revision),
            "--claim-token",
            k_token};
  }

  // An empty endpoint means the project's own server, and an empty kivo the project's own `.kivo`.
  // The worker's result depends on KIVO_OFFLINE, so the variable is explicitly left without a
  // value here.
  RunResult run_worker(std::uint64_t expected_revision, std::string endpoint = "", std::string kivo = "",
                       std::filesystem::path cwd = {}) const {
    RunOptions options;
    options.cwd = cwd;
    options.env["KIVO_MODELS_API_URL"] = endpoint.empty() ? server.url() : endpoint;
    options.env["KIVO_OFFLINE"] = std::nullopt;
    return run_kivo(worker_args(expected_revision, std::move(kivo)), options);
  }
};

// The cache is stale and the expected revision is right, so the claim alone decides. The first run
// finds no claim and the second finds another token, which must survive: a worker may not remove a
// claim it does not hold.
TEST(CatalogWorkerCli, AWorkerWhoseClaimIsGoneDoesNothing) {
  WorkerProject project;
  RunResult none = project.run_worker(1);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  EXPECT_FALSE(project.current_claim());

  project.claim(".models-claim-token-Other1", now());
  RunResult other = project.run_worker(1);
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(project.current_claim()->token, ".models-claim-token-Other1");
  EXPECT_EQ(project.server.gets(), 0u);
  EXPECT_EQ(project.on_disk(), project.old);
}

TEST(CatalogWorkerCli, AWorkerHoldingItsClaimRefreshesTheCache) {
  WorkerProject project;
  // However old the claim: only its token counts.
  project.claim(k_token, now() - 3600);
  // A failure 400 seconds old no longer stops a fetch, while one recorded just before does, as the
  // masking test shows. The successful refresh must also delete this record.
  cache::record_failure(project.kivo_dir, cache::FetchFailure{now() - 400, "fetch failed: long ago"});
  RunResult r = project.run_worker(1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(project.server.gets(), 1u);
  cache::Snapshot written = project.on_disk();
  EXPECT_EQ(written.revision, 2u);
  // An assertion that ends the test, because the next line reads element 0.
  ASSERT_EQ(written.models.size(), 3u);
  EXPECT_EQ(written.models[0].id, "claude-sonnet-4");
  EXPECT_TRUE(cache::is_fresh(written, 24));
  EXPECT_FALSE(project.current_claim());
  EXPECT_FALSE(std::filesystem::exists(cache::last_failure_path(project.kivo_dir)));
}

// The cache on disk has revision 1 but the worker is told to expect 0, so it takes the cache as
// already changed by someone else. That is no error: it exits with 0, leaves the file alone and
// still removes its claim.
TEST(CatalogWorkerCli, AWorkerFindingTheCacheMovedOnFetchesNothing) {
  WorkerProject project;
  project.claim(k_token, now());
  RunResult r = project.run_worker(0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(project.server.gets(), 0u);
  EXPECT_EQ(project.on_disk(), project.old);
  EXPECT_FALSE(project.current_claim()) << "the claim goes on every way out";
}

// Runs one worker for each row, in a fresh project, and checks that the claim is gone whether the
// run fetched, skipped or failed. Being offline is an error only when there is no cache to use,
// and a lifetime of 0 makes even a cache written this moment count as stale.
TEST(CatalogWorkerCli, OfflineOrFreshTheWorkerOnlyLetsItsClaimGo) {
  struct Case {
    const char* name;
    bool offline;
    bool cached;
    bool fresh;
    const char* ttl_hours;
    int exit_code;
    std::size_t gets;
  };
  const Case cases[] = {
      {"offline with a cache", true, true, false, "24", 0, 0},
      {"offline without a cache", true, false, false, "24", 3, 0},
      {"fresh", false, true, true, "24", 0, 0},
      {"fresh, lifetime 0", false, true, true, "0", 0, 1},
  };
  for (const Case& c : cases) {
    WorkerProject project;
    if (!c.cached) {
      std::filesystem::remove(cache::cache_path(project.kivo_dir));
    }
    // Read back after the possible removal, so that the revision passed to the worker matches the
    // disk in each case. A mismatch would stop the worker early and hide the rule under test.
    cache::Snapshot before = project.on_disk();
    if (c.fresh) {
      before.fetched_at = cache::now_unix_secs();
      ASSERT_TRUE(cache::write_cache(project.kivo_dir, before));
    }
    project.claim(k_token, now());
    std::vector<std::string> args = project.worker_args(before.revision);
    // Index 7 is the value that follows `--refresh-after-hours`.
    args[7] = c.ttl_hours;
    RunOptions options;
    options.env["KIVO_MODELS_API_URL"] = project.server.url();
    options.env["KIVO_OFFLINE"] = c.offline ? std::optional<std::string>("1") : std::nullopt;
    // This variable can change the command that an error's hint names, and the message below is
    // compared word for word.
    options.env["HALVORAN_MANAGED"] = std::nullopt;
    RunResult r = run_kivo(args, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(project.server.gets(), c.gets) << c.name;
    EXPECT_FALSE(project.current_claim()) << c.name;
    // A failing run must print the whole explanation, a run without a fetch must leave the
    // snapshot equal to `before`, and a run with one must raise the revision by exactly one.
    if (c.exit_code != 0) {
      EXPECT_EQ(r.err,
                "error: models cache is empty and cannot be refreshed: KIVO_OFFLINE is set and no cached catalog is "
                "available. Run `kivo models refresh` to populate it. KIVO_OFFLINE keeps that refresh offline too: "
                "unset it for the refresh (`env -u KIVO_OFFLINE kivo models refresh`).\n")
          << c.name;
    } else if (c.gets == 0) {
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_EQ(project.on_disk(), before) << c.name;
    } else {
      EXPECT_EQ(project.on_disk().revision, before.revision + 1) << c.name;
    }
  }
}

// Checks three effects of a failed fetch in turn: what is recorded, how the record delays the next
// worker, and what happens once no cache is left.
TEST(CatalogWorkerCli, FailuresAreRecordedWithTheEndpointMasked) {
  WorkerProject project;
  project.server.answer(HttpReply{503, ""});
  project.claim(k_token, now());
  std::string endpoint = project.server.url();
  // Puts user information between the `//` and the host. The worker gets the full address, while
  // `shown` is the form expected in the record: the user name stays, and the password and the
  // whole query become `***`.
  endpoint.insert(endpoint.find("//") + 2, "user:hunter2@");
  std::string shown = project.server.url();
  shown.insert(shown.find("//") + 2, "user:***@");
  RunResult r = project.run_worker(1, endpoint + "?key=s3cret");
  // The old cache can still be used, so the failed fetch is written to the failure record and does
  // not change the exit code.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(project.server.gets(), 1u);
  std::optional<cache::FetchFailure> failure = cache::read_last_failure(project.kivo_dir);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, "fetch failed: HTTP error: " + shown + "?*** \u2014 503: request failed with HTTP status 503");
  // Searches the raw file as well as the parsed reason, so a password kept in some other field
  // would be noticed.
  EXPECT_EQ(read_file(cache::last_failure_path(project.kivo_dir)).find("hunter2"), std::string::npos);
  EXPECT_EQ(project.on_disk(), project.old);
  EXPECT_FALSE(project.current_claim());

  // A young failure holds the next worker back.
  project.claim(k_token, now());
  RunResult held = project.run_worker(1);
  EXPECT_EQ(held.exit_code, 0) << held.err;
  // The server counts over both runs: still 1 means that the second worker sent nothing.
  EXPECT_EQ(project.server.gets(), 1u);
  EXPECT_FALSE(project.current_claim());

  // Without a cache to fall back on, the worker fails like any command.
  std::filesystem::remove(cache::cache_path(project.kivo_dir));
  project.claim(k_token, now());
  RunResult empty = project.run_worker(0, test::refused_url() + "/api.json");
  EXPECT_EQ(empty.exit_code, 3);
  // `rfind` with position 0 tests for a prefix. The rest of the message, after `HTTP error: `, is
  // left open.
  EXPECT_EQ(empty.err.rfind("error: models cache is empty and cannot be refreshed: automatic refresh failed: HTTP "
                            "error: ",
                            0),
            0u)
      << empty.err;
  EXPECT_FALSE(project.current_claim());
}

// The worker compares the directory it is given with the root's own `.kivo` before it touches
// anything. The wrong ones are a sibling, the root itself, a `.kivo` under a missing folder and a
// folder inside the right one; after each the claim must still be there.
TEST(CatalogWorkerCli, TheKivoDirMustBeTheProjectsOwn) {
  WorkerProject project;
  const std::string mismatch = "error: config error: invalid config: internal catalog worker path does not match "
                               "project root\n";
  std::filesystem::create_directories(project.root / "other");
  for (const std::filesystem::path& wrong :
       {project.root / "other", project.root, project.root / "missing" / ".kivo", project.root / ".kivo" / "x"}) {
    project.claim(k_token, now());
    RunResult r = project.run_worker(1, "", wrong.string());
    EXPECT_EQ(r.exit_code, 2) << wrong;
    EXPECT_EQ(r.err, mismatch) << wrong;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(project.current_claim()) << "nothing ran for " << wrong;
  }
  EXPECT_EQ(project.server.gets(), 0u);

  // The same directory spelled otherwise passes.
  std::filesystem::create_directories(project.root / "sub");
  // Relative spellings are resolved against the working directory, here the project root. The
  // first run refreshes the cache to revision 2; the later ones still expect 1, so they fetch
  // nothing and only remove the claim, which is enough to show that the path was accepted.
  for (const char* spelled : {".kivo", "./sub/../.kivo/", ".kivo/."}) {
    project.claim(k_token, now());
    RunResult r = project.run_worker(1, "", spelled, project.root);
    EXPECT_EQ(r.exit_code, 0) << spelled << "\n" << r.err;
    EXPECT_FALSE(project.current_claim()) << spelled;
  }
}

TEST(CatalogWorkerCli, TheWorkersProjectIsItsRootNotAnEnclosingOne) {
  // A folder with a models cache inside another project, as a launch
  // bundle without a project of its own leaves it: the worker refreshes
  // that folder's cache.
  WorkerProject outer;
  std::filesystem::path inner = outer.root / "bundle";
  std::filesystem::path inner_kivo = inner / ".kivo";
  ASSERT_TRUE(cache::write_cache(inner_kivo, outer.old));
  ASSERT_TRUE(fs::atomic_write(cache::claim_path(inner_kivo), cache::write_claim_json({k_token, now()})));
  std::vector<std::string> args = outer.worker_args(1, inner_kivo.string());
  // Index 1 is the value of `--root`. It must change together with the kivo directory, or the
  // worker would refuse the pair as a mismatch.
  args[1] = inner.string();
  RunOptions options;
  options.env["KIVO_MODELS_API_URL"] = outer.server.url();
  RunResult r = run_kivo(args, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(outer.server.gets(), 1u);
  EXPECT_EQ(cache::read_cache(inner_kivo).value().revision, 2u);
  EXPECT_EQ(outer.on_disk(), outer.old);
}

TEST(CatalogWorkerCli, TwoWorkersAtOnceFetchOnce) {
  WorkerProject project;
  project.claim(k_token, now());
  // Keeps the first request unanswered, so the two workers really overlap.
  project.server.hold();
  // Started directly, the workers inherit this process's environment.
  ScopedEnv endpoint("KIVO_MODELS_API_URL", project.server.url());
  ScopedEnv online("KIVO_OFFLINE", std::nullopt);
  pid_t first = start_program(KIVO_BIN, project.worker_args(1));
  pid_t second = start_program(KIVO_BIN, project.worker_args(1));
  // One fetches; the other waits for the cache lock, or found the claim gone.
  bool fetching = wait_until([&] { return project.server.gets() == 1; });
  wait_until([&] { return lock_is_awaited(cache::cache_lock_path(project.kivo_dir)); }, 3000);
  project.server.release();
  EXPECT_EQ(wait_program(first), 0);
  EXPECT_EQ(wait_program(second), 0);
  EXPECT_TRUE(fetching);
  EXPECT_EQ(project.server.gets(), 1u);
  // Had both workers written, the revision would have gone from 1 to 3.
  EXPECT_EQ(project.on_disk().revision, 2u);
  EXPECT_FALSE(project.current_claim());
}

TEST(CatalogWorkerCli, AWorkerKilledMidFetchLeavesTheCacheWholeAndTheLockFree) {
  WorkerProject project;
  project.claim(k_token, now());
  project.server.hold();
  std::string before = read_file(cache::cache_path(project.kivo_dir));
  ScopedEnv endpoint("KIVO_MODELS_API_URL", project.server.url());
  ScopedEnv online("KIVO_OFFLINE", std::nullopt);
  pid_t worker = start_program(KIVO_BIN, project.worker_args(1));
  // Waiting for the request makes sure the kill falls in the middle of the fetch, before an answer
  // could lead to a write.
  ASSERT_TRUE(wait_until([&] { return project.server.gets() == 1; }));
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // wait_program gives -1 for a process ended by a signal. Waiting here also ensures the process
  // is gone before its lock is tested.
  EXPECT_EQ(wait_program(worker), -1);
  project.server.release();

  EXPECT_EQ(read_file(cache::cache_path(project.kivo_dir)), before);
  // Two results in one: the outer one tells whether the attempt itself worked, the inner optional
  // whether the lock was obtained. It would be empty if another process still held it.
  Result<std::optional<fs::FileLock>> lock = fs::try_lock_exclusive(cache::cache_lock_path(project.kivo_dir));
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(lock->has_value()) << "the killed worker's lock died with it";
  // Its claim stays until it is no longer live.
  EXPECT_EQ(project.current_claim()->token, k_token);
}

}  // namespace
}  // namespace kivo::test
