/*
 * Checks an exclusive file lock between processes and between guards within one process.
 * lock_exclusive waits for its turn, while try_lock_exclusive returns an empty optional if the
 * lock is taken. The lock lasts as long as its FileLock guard, so the inner blocks and the resets
 * of optionals in these tests mark the moment of release. Tests with a second process or thread
 * note what they saw, let the other side finish and judge afterwards, so that a failed check does
 * not leave it waiting.
 */
#include "fs/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kivo::fs {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(FileLockTest, CreatesTheFolderAndAnEmptyLockFile) {
  TempDir tmp;
  std::filesystem::path path = tmp / "a/b/sync.lock";
  {
    Result<FileLock> lock = lock_exclusive(path);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
  }
  // The lock file outlives the guard, and nothing was written into it.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// The second call would wait for good if the first guard had outlived its block.
TEST(FileLockTest, ReusesAnOldLockFileWithoutTouchingItsContent) {
  TempDir tmp;
  std::filesystem::path path = tmp / "sync.lock";
  write_file(path, "left by an earlier run");
  { ASSERT_TRUE(lock_exclusive(path)); }
  { ASSERT_TRUE(lock_exclusive(path)); }
  EXPECT_EQ(read_file(path), "left by an earlier run");
}

TEST(FileLockTest, DirectoryPathFails) {
  TempDir tmp;
  Result<FileLock> lock = lock_exclusive(tmp.path());
  ASSERT_FALSE(lock);
  const auto* io = lock.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, tmp.path());
}

TEST(FileLockTest, AnotherProcessWaitsUntilTheGuardIsDropped) {
  TempDir tmp;
  std::filesystem::path path = tmp / "sync.lock";
  std::filesystem::path marker = tmp / "child-has-lock";
  // An optional lets the test drop the guard at a chosen moment.
  std::optional<FileLock> held;
  {
    Result<FileLock> lock = lock_exclusive(path);
    ASSERT_TRUE(lock) << lock.error().message();
    // The guard moves out of the Result, so the lock is still held after this block ends.
    held.emplace(std::move(lock).value());
  }
  pid_t child = test::start_program(KIVO_TEST_HELPER, {"lock", path.string(), marker.string()});
  // Only once the child is seen waiting does a missing marker mean anything. Before that, it might
  // simply not have started.
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(path); });
  bool granted_early = std::filesystem::exists(marker);
  // Must come before wait_program, because the child cannot exit until it gets the lock.
  held.reset();
  EXPECT_EQ(test::wait_program(child), 0);
  EXPECT_TRUE(awaited) << "the child never asked for the lock";
  EXPECT_FALSE(granted_early);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// A POSIX record lock belongs to the process and would be granted twice here, so the lock has to
// tell two guards of one process apart.
TEST(FileLockTest, ASecondGuardInTheSameProcessWaitsToo) {
  TempDir tmp;
  std::filesystem::path path = tmp / "models-cache.lock";
  std::optional<FileLock> first;
  {
    Result<FileLock> lock = lock_exclusive(path);
    ASSERT_TRUE(lock);
    first.emplace(std::move(lock).value());
  }
  // Atomic because the other thread may write it while this one reads it.
  std::atomic<bool> second_granted{false};
  std::thread other([&] {
    Result<FileLock> second = lock_exclusive(path);
    second_granted = second.has_value();
  });
  bool awaited = test::wait_until([&] { return test::lock_is_awaited(path); });
  bool granted_early = second_granted;
  first.reset();
  // After the join the value is final and can be checked.
  other.join();
  EXPECT_TRUE(awaited);
  EXPECT_FALSE(granted_early);
  EXPECT_TRUE(second_granted);
}

TEST(FileLockTest, TryLockTakesAFreeLockAndCreatesTheFile) {
  TempDir tmp;
  std::filesystem::path path = tmp / ".kivo/sync.lock";
  Result<std::optional<FileLock>> lock = try_lock_exclusive(path);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(lock->has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(FileLockTest, TryLockGivesNothingWhileAnotherGuardHoldsTheLock) {
  TempDir tmp;
  std::filesystem::path path = tmp / "sync.lock";
  {
    Result<FileLock> held = lock_exclusive(path);
    ASSERT_TRUE(held);
    // A busy lock is a success with an empty optional; the error side is kept for real failures.
    Result<std::optional<FileLock>> second = try_lock_exclusive(path);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->has_value());
  }
  Result<std::optional<FileLock>> after = try_lock_exclusive(path);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
}

TEST(FileLockTest, TryLockGivesNothingWhileAnotherProcessHoldsTheLock) {
  TempDir tmp;
  std::filesystem::path path = tmp / "sync.lock";
  std::filesystem::path marker = tmp / "child-has-lock";
  std::filesystem::path release = tmp / "release";
  // The child creates the marker once it holds the lock and keeps the lock until the release file
  // appears.
  pid_t child = test::start_program(KIVO_TEST_HELPER, {"hold", path.string(), marker.string(), release.string()});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(marker); }));
  Result<std::optional<FileLock>> busy = try_lock_exclusive(path);
  // Stored instead of asserted: an early return here would skip the release file and leave the
  // child holding the lock.
  bool refused = busy && !busy->has_value();
  write_file(release, "");
  EXPECT_EQ(test::wait_program(child), 0);
  EXPECT_TRUE(refused);
  Result<std::optional<FileLock>> free = try_lock_exclusive(path);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->has_value());
}

// A path that cannot be locked is an error, unlike a busy lock.
TEST(FileLockTest, TryLockOnADirectoryFails) {
  TempDir tmp;
  Result<std::optional<FileLock>> lock = try_lock_exclusive(tmp.path());
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().is<AppError::Io>());
}

}  // namespace
}  // namespace kivo::fs
