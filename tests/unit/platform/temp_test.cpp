/*
 * Checks who deletes a temporary directory or file and when: the object that holds it does so at
 * the end of its scope, unless it was committed or moved from. Inner blocks end those scopes
 * early, and the listing of the outer directory then shows what is left.
 */
#include "platform/fs/temp.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::platform::fs {
namespace {

using test::names_in;
using test::TempDir;
using test::write_file;

TEST(TempPathTest, AnUncommittedTemporaryIsRemovedWithItsContent) {
  TempDir tmp;
  {
    Result<TempPath> dir = create_temp_dir(tmp.path());
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(dir->path().filename().string().rfind(".tmp", 0), 0u);
    write_file(dir->path() / "deep/file", "x");
    Result<TempFile> file = create_temp_file(tmp.path());
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_GE(file->handle.get(), 0);
    EXPECT_EQ(names_in(tmp.path()).size(), 2u);
  }  // no commit()
  // The directory held `deep/file`, so its removal has to be recursive.
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(TempPathTest, ACommittedTemporaryStaysAndAMovedOneIsRemovedOnce) {
  TempDir tmp;
  std::filesystem::path kept;
  {
    Result<TempPath> dir = create_temp_dir(tmp.path());
    ASSERT_TRUE(dir);
    kept = dir->path();
    dir->commit();
  }
  EXPECT_TRUE(std::filesystem::is_directory(kept));

  std::filesystem::path moved;
  {
    Result<TempPath> first = create_temp_dir(tmp.path());
    ASSERT_TRUE(first);
    moved = first->path();
    TempPath owner = std::move(*first);
    // The empty path shows that `first` has let go; otherwise both objects would remove the same
    // directory.
    EXPECT_TRUE(first->path().empty());
    EXPECT_TRUE(std::filesystem::is_directory(moved));
    // Taking over another temporary drops the one held before.
    Result<TempPath> second = create_temp_dir(tmp.path());
    ASSERT_TRUE(second);
    // Taken before the assignment, because afterwards owner.path() names the second directory. It
    // is the same path as `moved`.
    std::filesystem::path replaced = owner.path();
    owner = std::move(*second);
    EXPECT_FALSE(std::filesystem::exists(replaced));
  }
  EXPECT_FALSE(std::filesystem::exists(moved));
  // Of the three directories only the committed one is left.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{kept.filename().string()});
}

}  // namespace
}  // namespace kivo::platform::fs
