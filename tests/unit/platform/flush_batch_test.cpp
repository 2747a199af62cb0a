#include "platform/fs/flush_batch.hpp"

#include <gtest/gtest.h>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::platform::fs {
namespace {

using test::read_file;
using test::TempDir;

// Writes inside a batch are left to its flush; once flushed (or dropped) the
// batch no longer takes files, and writers flush their own again.
TEST(FlushBatchTest, TakesWritesUntilFlushedAndHandsBackToTheOuterBatch) {
  TempDir tmp;
  Result<OpenedFile> probe = [&] {
    test::write_file(tmp / "probe", "x");
    return open_regular(tmp / "probe");
  }();
  ASSERT_TRUE(probe);
  EXPECT_FALSE(FlushBatch::note(probe->handle.get()));
  {
    FlushBatch outer(tmp.path());
    {
      FlushBatch inner(tmp.path());
      ASSERT_TRUE(kivo::fs::atomic_write(tmp / "a/b.txt", "batched"));
      EXPECT_EQ(read_file(tmp / "a/b.txt"), "batched");
      ASSERT_TRUE(inner.flush());
      EXPECT_TRUE(FlushBatch::note(probe->handle.get()));  // the outer one
      ASSERT_TRUE(inner.flush());                          // closed: nothing more
    }
    EXPECT_TRUE(FlushBatch::note(probe->handle.get()));
  }
  EXPECT_FALSE(FlushBatch::note(probe->handle.get()));
  EXPECT_EQ(read_file(tmp / "a/b.txt"), "batched");
}

}  // namespace
}  // namespace kivo::platform::fs
