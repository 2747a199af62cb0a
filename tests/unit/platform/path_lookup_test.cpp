/*
 * Builds small folders, points PATH at them and checks which file find_on_path picks, then repeats
 * the lookup with PATH unset.
 */
#include "platform/process/path_lookup.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform::process {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The permissions replace the mode the file was created with, so the umask has no say in whether
// it is executable.
void make_file(const std::filesystem::path& path, std::filesystem::perms perms) {
  test::write_file(path, "#!/bin/sh\n");
  std::filesystem::permissions(path, perms);
}

TEST(PathLookupTest, FindsTheFirstExecutableRegularFile) {
  TempDir tmp;
  using std::filesystem::perms;
  make_file(tmp / "plain/tool", perms::owner_read | perms::owner_write);
  std::filesystem::create_directories(tmp / "dir/tool");
  make_file(tmp / "first/tool", perms::owner_all);
  make_file(tmp / "second/tool", perms::owner_all);
  std::filesystem::create_directories(tmp / "link");
  std::filesystem::create_symlink(tmp / "second/tool", tmp / "link/other");

  // A missing folder, a file without execute permission and a directory named `tool` all come
  // before `first`, so each must be skipped. `second` holds a valid match that must lose by order.
  std::string path = (tmp / "missing").string() + ":" + (tmp / "plain").string() + ":" + (tmp / "dir").string() +
                     ":" + (tmp / "first").string() + ":" + (tmp / "second").string() + ":" +
                     (tmp / "link").string();
  ScopedEnv env("PATH", path);
  EXPECT_EQ(find_on_path("tool"), tmp / "first/tool");
  // The link is followed to judge the file, but the path returned is that of the link.
  EXPECT_EQ(find_on_path("other"), tmp / "link/other");
  EXPECT_EQ(find_on_path("absent"), std::nullopt);
  EXPECT_EQ(find_on_path(""), std::nullopt);
  EXPECT_EQ(find_on_path("first/tool"), std::nullopt);
}

TEST(PathLookupTest, UnsetPathSearchesTheSystemDefault) {
  ScopedEnv env("PATH", std::nullopt);
  std::optional<std::filesystem::path> found = find_on_path("sh");
  ASSERT_TRUE(found);
  // Only the name is checked, since the folder depends on the system.
  EXPECT_EQ(found->filename(), "sh");
}

}  // namespace
}  // namespace kivo::platform::process
