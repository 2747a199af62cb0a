/*
 * Checks copying and comparing on real files in a temporary folder. The copy_tree tests pin down
 * which links are followed and which entries make the copy fail, with the failing path read from
 * the error through detail_of. The copy_file tests cover modes, replacement and a directory as
 * source, and same_content is checked over a table of pairs.
 */
#include "platform/fs/copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::platform::fs {
namespace {

using test::read_file;
using test::TempDir;
using test::tree_of;
using test::write_file;
using Paths = std::vector<std::string>;

// Takes a failed result only. An error of another kind than Io gives an empty string, so the
// caller's comparison fails instead of reading through a null pointer.
std::string detail_of(const Result<void>& done) {
  const auto* io = done.error().get_if<AppError::Io>();
  return io == nullptr ? "" : io->detail;
}

TEST(CopyTreeTest, LinksInsideTheTreeAreFollowedAndCopiedAsRealEntries) {
  TempDir tmp;
  write_file(tmp / "src/real/a.md", "a");
  // Link targets resolve from the folder holding the link, so both links stay inside `src`.
  std::filesystem::create_directory_symlink("real", tmp / "src/alias");
  std::filesystem::create_symlink("real/a.md", tmp / "src/a-link.md");
  // Neither `out` nor `out/deep` exists yet, so the copy has to create the parent as well.
  Result<void> done = copy_tree(tmp / "src", tmp / "out/deep");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(tree_of(tmp / "out/deep"), (Paths{"a-link.md", "alias/", "alias/a.md", "real/", "real/a.md"}));
  // is_symlink looks at the entry itself, which tells a real folder from a link to one; the
  // listing above does not show that alone.
  EXPECT_FALSE(std::filesystem::is_symlink(tmp / "out/deep/alias"));
  EXPECT_EQ(read_file(tmp / "out/deep/a-link.md"), "a");
}

TEST(CopyTreeTest, RefusesWhatMustNotBeCopied) {
  // `make` plants one refused entry, `entry` is its path below `src`, and `text` is the message up
  // to that path.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& src, const std::filesystem::path& outside)> make;
    const char* entry;
    const char* text;
  };
  // The climbing link resolves from `src`, so `../outside/secret` is the file in the sibling
  // folder. In the cycle case `..` resolves from `src/sub` to `src` itself: the target is not
  // outside the tree, but following it would never end.
  const std::vector<Case> cases = {
      {"file link out of the tree",
       [](const auto& src, const auto& outside) { std::filesystem::create_symlink(outside / "secret", src / "x"); },
       "x", "unsupported filesystem entry: "},
      {"folder link out of the tree",
       [](const auto& src, const auto& outside) { std::filesystem::create_directory_symlink(outside, src / "x"); },
       "x", "unsupported filesystem entry: "},
      {"relative link climbing out",
       [](const auto& src, const auto&) { std::filesystem::create_symlink("../outside/secret", src / "x"); }, "x",
       "unsupported filesystem entry: "},
      {"cycle back to the root",
       [](const auto& src, const auto&) { std::filesystem::create_directory_symlink("..", src / "sub/x"); }, "sub/x",
       "unsupported filesystem entry: "},
      {"dangling link", [](const auto& src, const auto&) { std::filesystem::create_symlink("nowhere", src / "x"); },
       "x", "broken symlink in source tree: "},
      {"fifo", [](const auto& src, const auto&) { ASSERT_EQ(::mkfifo((src / "x").c_str(), 0644), 0); }, "x",
       "unsupported filesystem entry: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp / "outside/secret", "secret");
    // Also creates `src/sub`, which must exist before the cycle case can put its link there.
    write_file(tmp / "src/sub/keep.md", "k");
    c.make(tmp / "src", tmp / "outside");
    Result<void> done = copy_tree(tmp / "src", tmp / "out");
    ASSERT_FALSE(done);
    EXPECT_EQ(detail_of(done), c.text + (tmp / "src" / c.entry).string());
    EXPECT_FALSE(std::filesystem::exists(tmp / "out/x"));
  }
}

TEST(CopyFileTest, KeepsTheSourceModeAndReplacesAReadOnlyDestination) {
  TempDir tmp;
  write_file(tmp / "run.sh", "#!/bin/sh\n");
  ::chmod((tmp / "run.sh").c_str(), 0755);
  // Mode 0444 normally forbids opening the old file for writing, so the destination cannot simply
  // be overwritten in place.
  write_file(tmp / "out/run.sh", "old");
  ::chmod((tmp / "out/run.sh").c_str(), 0444);
  // The namespace is spelled out because path arguments also bring std::filesystem::copy_file into
  // the lookup, which could make the bare name ambiguous.
  ASSERT_TRUE(platform::fs::copy_file(tmp / "run.sh", tmp / "out/run.sh"));
  EXPECT_EQ(read_file(tmp / "out/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(test::mode_of(tmp / "out/run.sh"), 0755u);
  // The single name shows that no temporary file stays behind.
  EXPECT_EQ(test::names_in(tmp / "out"), Paths{"run.sh"});
}

TEST(CopyFileTest, DirectorySourceFails) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir");
  Result<void> done = platform::fs::copy_file(tmp / "dir", tmp / "out");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<AppError::Io>());
  EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
}

TEST(SameContentTest, OnlyTwoRegularFilesWithEqualBytesAreTheSame) {
  TempDir tmp;
  write_file(tmp / "a", "same bytes");
  write_file(tmp / "b", "same bytes");
  write_file(tmp / "c", "same byteZ");
  write_file(tmp / "d", "same bytes and more");
  std::filesystem::create_directories(tmp / "dir1");
  std::filesystem::create_directories(tmp / "dir2");
  std::filesystem::create_symlink(tmp / "a", tmp / "link");
  // The two big files are 300 KiB long and differ in their last byte alone, so comparing sizes or
  // only a first block would wrongly call them equal.
  std::string big(300 * 1024, 'x');
  write_file(tmp / "big1", big);
  big.back() = 'y';
  write_file(tmp / "big2", big);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // `link` leads to `a` itself, yet the pair is not the same, since the link is not followed. A
  // folder or a missing file gives false, not an error.
  for (const Case& c : {Case{"a", "b", true}, Case{"a", "c", false}, Case{"a", "d", false}, Case{"a", "dir1", false},
                        Case{"dir1", "dir2", false}, Case{"a", "missing", false}, Case{"a", "link", false},
                        Case{"big1", "big2", false}, Case{"big1", "big1", true}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Result<bool> same = same_content(tmp / c.a, tmp / c.b);
    ASSERT_TRUE(same) << same.error().message();
    EXPECT_EQ(*same, c.same);
  }
}

}  // namespace
}  // namespace kivo::platform::fs
