/*
 * Checks which recorded output locations are accepted as lying inside the project and inside their
 * own target root. A real folder tree with symbolic links is built first, because the answer
 * depends on where the folders lead on disk and not just on the text of the path. A table then
 * covers accepted paths and the four kinds of refusal, and the last part pins the joined path and
 * the messages.
 */
#include "lock/recorded_path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace kivo::lock {
namespace {

TEST(RecordedPathTest, RefusesRootsAndFoldersThatLeadOutOfTheProject) {
  // The project is a subfolder, so that links can leave it and still end inside the temporary
  // folder.
  test::TempDir dir;
  const std::filesystem::path root = dir / "project";
  test::write_file(root / ".claude/agents/a.md", "a\n");
  test::write_file(dir / "outside/agents/b.md", "b\n");
  std::filesystem::create_directories(root / "inner");
  std::filesystem::create_symlink(dir / "outside", root / ".out");
  std::filesystem::create_symlink("inner", root / ".in");
  std::filesystem::create_symlink(dir / "outside/agents/b.md", root / ".claude/agents/leaf.md");
  std::filesystem::create_symlink(dir / "nowhere", root / ".dangling");
  // Link targets are relative to the folder holding the link: from `.claude`, `../..` is the
  // parent of the project, so this leads out, while `../inner` below stays inside the project but
  // leaves `.claude`.
  std::filesystem::create_symlink("../..", root / ".claude/up");
  std::filesystem::create_symlink("../inner", root / ".claude/side");

  struct Case {
    const char* target_root;
    const char* dest_path;
    const char* refusal;  // nullptr: accepted
  };
  // Folders that do not exist yet are accepted, as is a linked target root that stays in the
  // project. Drive and backslash roots count as absolute on each platform, and a `..` is refused
  // even where it would cancel out, as in a/../b.
  const Case cases[] = {
      {".claude", "agents/a.md", nullptr},
      {".claude", "agents/new/deep.md", nullptr},
      {".in", "agents/x.md", nullptr},
      {"docs/agents", "x.md", nullptr},
      {"./.claude", "agents/a.md", nullptr},
      {"", "agents/a.md", nullptr},
      {".claude", "agents/leaf.md", nullptr},  // the link itself is what gets touched
      {"/etc", "passwd", "absolute"},
      {"\\share", "x", "absolute"},
      {"C:x", "y", "absolute"},
      {"..", "x", "parent"},
      {"a/../b", "x", "parent"},
      {"a\\..\\b", "x", "parent"},
      {".claude/..", "x", "parent"},
      {".out", "agents/b.md", "outside"},
      {".out", "b.md", "outside"},
      {".dangling", "x/y", "outside"},
      {".claude/up", "x", "outside"},
      {".claude", "up/x", "outside"},
      {".claude", "side/x.md", "target"},  // inside the project, outside `.claude`
  };
  for (const Case& c : cases) {
    auto checked = check_recorded_path(root, c.target_root, *types::DestPath::create(c.dest_path));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(checked) << c.target_root << " " << c.dest_path << ": " << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked) << c.target_root << " " << c.dest_path;
    std::string expected = c.refusal;
    // Any word other than the three tested here, which in the table is "outside", maps to
    // OutsideProject.
    RecordedPathRefusal kind = expected == "absolute" ? RecordedPathRefusal::AbsoluteRoot
                               : expected == "parent" ? RecordedPathRefusal::ParentComponent
                               : expected == "target" ? RecordedPathRefusal::OutsideTarget
                                                      : RecordedPathRefusal::OutsideProject;
    EXPECT_EQ(checked.error().kind, kind) << c.target_root << " " << c.dest_path;
  }

  auto joined = check_recorded_path(root, ".claude", *types::DestPath::create("agents/a.md"));
  // The accepted result is the plain join of root, target and destination.
  EXPECT_EQ(*joined, root / ".claude/agents/a.md");
  auto out = check_recorded_path(root, ".out", *types::DestPath::create("agents/b.md"));
  // The message names the folder the link resolves to, not the path through `.out`.
  EXPECT_EQ(out.error().message(), "recorded output `agents/b.md` of target `.out` lies in " +
                                       (dir / "outside/agents").string() + " which is outside " + root.string());
  // For this refusal the boundary named at the end is the target root, since the folder is still
  // inside the project.
  EXPECT_EQ(check_recorded_path(root, ".claude", *types::DestPath::create("side/x.md")).error().message(),
            "recorded output `side/x.md` of target `.claude` lies in " + (root / "inner").string() +
                " which is outside " + (root / ".claude").string());
  EXPECT_EQ(check_recorded_path(root, "/etc", *types::DestPath::create("x")).error().message(),
            "recorded target root `/etc` is an absolute path; outputs must lie inside the project");
  EXPECT_EQ(check_recorded_path(root, "../x", *types::DestPath::create("x")).error().message(),
            "recorded target root `../x` has a `..` component; outputs must lie inside the project");
}

}  // namespace
}  // namespace kivo::lock
