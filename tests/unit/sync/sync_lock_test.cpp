/*
 * Runs real syncs against the project's lock file and checks what they print to standard error. In
 * the contended case a helper process holds the lock while a sync runs on a second thread, and
 * marker and release files order the two. The other case syncs with nobody holding the lock and
 * expects no output.
 */
#include "sync/sync_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/child_process.hpp"
#include "unit/sync/sync_fixture.hpp"

namespace kivo::sync {
namespace {

// Standard error of this process sent to a file for the scope.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& path) {
    // Flushed before the switch so that text buffered earlier goes to the old target, not into the
    // file.
    std::fflush(stderr);
    m_saved = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    // Flushed while descriptor 2 still points at the file, so buffered output lands there before
    // the saved descriptor is put back.
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int m_saved = -1;
};

std::size_t count_of(const std::string& text, std::string_view line) {
  std::size_t count = 0;
  // Resumes after each match, so matches never overlap: "aa" is found once in "aaa". The line must
  // not be empty, or the search would not advance.
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
    ++count;
  }
  return count;
}

class SyncLockTest : public testing::ProjectFixture {
 protected:
  void SetUp() override { write("kivo.toml", ""); }

  Result<SyncReport> sync() { return execute(context(), SyncRequest{}, testing::steps_with({})); }

  // Separate from the project root, so marker, release and stderr files do not mix with what the
  // sync works on.
  test::TempDir scratch;
};

TEST_F(SyncLockTest, ASyncWaitsForAnotherProcessAndSaysSoOnce) {
  std::filesystem::path lock = root() / ".kivo/sync.lock";
  std::filesystem::path marker = scratch / "helper-has-lock";
  std::filesystem::path release = scratch / "release";
  std::filesystem::path err = scratch / "stderr";
  pid_t helper = test::start_program(KIVO_TEST_HELPER, {"hold", lock.string(), marker.string(), release.string()});
  // The sync must not start before the helper has the lock, or it could take the lock itself and
  // never wait.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(marker); }));

  std::optional<Result<SyncReport>> report;
  std::atomic<bool> done{false};
  bool awaited = false;
  bool finished_early = true;
  std::string printed_while_waiting;
  {
    StderrToFile redirect(err);
    std::thread sync_thread([&] {
      report.emplace(sync());
      done = true;
    });
    awaited = test::wait_until([&] { return test::lock_is_awaited(lock); });
    // Sampled before the release file is written; afterwards the sync may finish at any moment.
    finished_early = done;
    printed_while_waiting = test::read_file(err);
    // Written even if the wait timed out, so the helper can let go and the join can return. The
    // checks stay below the join, as leaving early would destroy a running thread.
    test::write_file(release, "");
    sync_thread.join();
  }
  EXPECT_EQ(test::wait_program(helper), 0);
  EXPECT_TRUE(awaited) << "the sync never asked for the lock";
  EXPECT_FALSE(finished_early);
  EXPECT_EQ(printed_while_waiting, std::string(k_sync_lock_wait_line) + "\n");
  // Read again after the sync ended, so a line repeated late in the wait would be counted too.
  EXPECT_EQ(count_of(test::read_file(err), k_sync_lock_wait_line), 1u);
  ASSERT_TRUE(report && *report) << (report ? report->error().message() : "no report");
  EXPECT_TRUE(sync_lock_free());
}

TEST_F(SyncLockTest, AFreeLockIsTakenSilently) {
  std::filesystem::path err = scratch / "stderr";
  // Starts as an error, so only a sync that really ran can pass the assertion.
  Result<SyncReport> report = AppError::Internal{"not run"};
  {
    StderrToFile redirect(err);
    report = sync();
  }
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(test::read_file(err), "");
}

}  // namespace
}  // namespace kivo::sync
