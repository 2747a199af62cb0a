/*
 * Checks path joining, item names, canonical resolution, and the test of whether a path leaves its
 * project through symbolic links. The later tests turn the result of find_escape into text with
 * escape_verdict, so that verdicts can be compared and printed. A ResolvedFolders object is not
 * passed to that function: being alive is enough for resolved folders to be remembered. The tests
 * therefore compare verdicts with and without it, and then change the tree while it is alive to
 * see which changes are noticed.
 */
#include "paths/paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "paths/containment.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/remove.hpp"
#include "platform/fs/replace.hpp"
#include "platform/process/capture.hpp"
#include "support/temp_dir.hpp"

namespace kivo::paths {
namespace {

using types::ItemKind;

TEST(PathsTest, JoinForwardSlashAppendsEachPiece) {
  std::filesystem::path base = "/base";
  std::filesystem::path joined = join_forward_slash(base, "skills/a/SKILL.md");
  EXPECT_EQ(joined, std::filesystem::path("/base/skills/a/SKILL.md"));
  // `/base` has the two elements `/` and `base`, and the joined path has five, so three pieces
  // were added.
  EXPECT_EQ(std::distance(joined.begin(), joined.end()) - std::distance(base.begin(), base.end()), 3);
  // Compared as text because path equality works by element and would treat `/base/a//b` and
  // `/base/a/b` as equal.
  EXPECT_EQ(join_forward_slash(base, "a//b").native(), "/base/a/b");
  EXPECT_EQ(join_forward_slash(base, "a/").native(), "/base/a/");
  // The plain `/` operator of std::filesystem would drop the base here and return `/a`.
  EXPECT_EQ(join_forward_slash(base, "/a").native(), "/base/a") << "a leading '/' never makes the text absolute";
  EXPECT_EQ(join_forward_slash("/base/", "a").native(), "/base/a");
}

TEST(PathsTest, ItemNameFromDest) {
  struct Case {
    const char* dest;
    ItemKind kind;
    const char* name;
  };
  // The kind decides how the text is read: `agents/x.md` is `x` as an agent but `x.md` as a skill.
  // The `.md` ending is removed for agents only and is case-sensitive. A bootstrap document is
  // named after its folder when the path ends in BOOTSTRAP.md; without a folder the file name
  // stays. A trailing slash or a bare `.md` gives an empty name, not an error.
  const Case cases[] = {
      {"agents/x.md", ItemKind::Agent, "x"},
      {"agents/x.MD", ItemKind::Agent, "x.MD"},
      {"agents/.md", ItemKind::Agent, ""},
      {"x.md", ItemKind::Agent, "x"},
      {"md", ItemKind::Agent, "md"},
      {"agents/x.md", ItemKind::Skill, "x.md"},
      {"skills/review", ItemKind::Skill, "review"},
      {"hooks/claude/fmt", ItemKind::Hook, "fmt"},
      {"mcp/server.toml", ItemKind::McpServer, "server.toml"},
      {"bootstrap/a/BOOTSTRAP.md", ItemKind::BootstrapDoc, "a"},
      {"bootstrap/guide/BOOTSTRAP.md", ItemKind::BootstrapDoc, "guide"},
      {"BOOTSTRAP.md", ItemKind::BootstrapDoc, "BOOTSTRAP.md"},
      {"bootstrap/notes.md", ItemKind::BootstrapDoc, "notes.md"},
      {"skills/", ItemKind::Skill, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_name_from_dest(c.dest, c.kind), c.name) << c.dest;
  }
}

TEST(PathsTest, ResolveCanonicalJoinsRelativeTextsAndKeepsTheSubpath) {
  kivo::test::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "vendor" / "pkg");
  // The temporary directory may itself lie behind a link, so the expected paths start from its
  // canonical form.
  std::filesystem::path root = std::filesystem::canonical(tmp.path());

  auto relative = resolve_canonical(tmp.path(), "./vendor/../vendor/pkg", std::string("sub/dir"));
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(relative->path, root / "vendor" / "pkg");
  EXPECT_EQ(relative->subpath, "sub/dir");

  // An absolute text does not use the base, which is why a base that does not exist does no harm.
  auto absolute = resolve_canonical("/nonexistent-base", (root / "vendor").string(), std::nullopt);
  ASSERT_TRUE(absolute) << absolute.error().message();
  EXPECT_EQ(absolute->path, root / "vendor");
  EXPECT_EQ(absolute->subpath, std::nullopt);

  auto missing = resolve_canonical(tmp.path(), "nope", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

namespace stdfs = std::filesystem;

// A verdict as text, so that tables of them compare and print.
std::string escape_verdict(const stdfs::path& project, const stdfs::path& root, const stdfs::path& path) {
  std::optional<Escape> escape = find_escape(project, root, path);
  return escape ? escape->resolved.string() + " outside " + escape->bound.string() : "inside";
}

TEST(ResolvedFoldersTest, RememberedFoldersGiveTheVerdictsOfFreshOnes) {
  test::TempDir dir;
  const stdfs::path project = dir / "project";
  test::write_file(project / ".claude/agents/a.md", "a\n");
  test::write_file(dir / "outside/agents/b.md", "b\n");
  stdfs::create_directories(project / "inner/deep");
  stdfs::create_symlink(dir / "outside", project / ".out");
  stdfs::create_symlink("inner", project / ".in");
  stdfs::create_symlink(dir / "nowhere", project / ".dangling");
  // Relative targets start from the folder of the link. From .claude, `../..` is the parent of the
  // project and so lies outside, while `../inner` below stays within it.
  stdfs::create_symlink("../..", project / ".claude/up");
  stdfs::create_symlink("../inner", project / ".claude/side");
  // The link points to itself, so resolving it can never finish by following links.
  stdfs::create_symlink("loop", project / ".claude/loop");
  stdfs::create_symlink(project / ".in", project / ".in2");

  struct Case {
    const char* root;
    const char* path;
  };
  // Deeper paths after shallower ones and the other way round, so that the
  // remembered prefixes are taken up in both orders.
  const Case cases[] = {
      {".claude", ".claude/agents/a.md"},       {".claude", ".claude/agents/new/deeper/x.md"},
      {".claude", ".claude/agents/new/x.md"},   {".in", ".in/deep/x"},
      {".in2", ".in2/deep/more/x"},             {".in", "inner/deep/x"},
      {".out", ".out/agents/b.md"},             {".out", ".out/b.md"},
      {".dangling", ".dangling/x/y"},           {".claude", ".claude/up/x"},
      {".claude/up", ".claude/up/x"},           {".claude", ".claude/side/x.md"},
      {".claude", ".claude/side/../agents/x"},  {".claude", ".claude/./agents//x.md"},
      {".claude", ".claude/loop/x"},            {"", "docs/x"},
      {".claude", ".claude/agents/a.md/x"},     {".claude", ".claude/agents/a.md/../../agents/y"},
  };
  std::vector<std::string> fresh;
  for (const Case& c : cases) {
    // These verdicts must be collected before a ResolvedFolders exists, or they would be
    // remembered ones as well. The test does not state what they are, only that remembering does
    // not alter them.
    fresh.push_back(escape_verdict(project, project / c.root, project / c.path));
  }
  ResolvedFolders folders;
  // The first round meets folders not yet remembered, and the second asks again when the whole
  // table has been through.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(escape_verdict(project, project / cases[i].root, project / cases[i].path), fresh[i])
          << cases[i].root << " " << cases[i].path << " in round " << round;
    }
  }
}

TEST(ResolvedFoldersTest, AFolderReplacedByALinkBetweenTwoChecksIsSeen) {
  struct Case {
    const char* name;
    // Puts a link to `outside` where the folder `skill` was.
    std::function<void(const stdfs::path& skill, const stdfs::path& outside)> replace;
    bool seen;
  };
  // The first three replacements go through kivo's own functions for removing, replacing and
  // running programs, and must be noticed. The last calls std::filesystem directly, and its old
  // verdict is expected to stay.
  const Case cases[] = {
      {"removed by kivo, then linked",
       [](const stdfs::path& skill, const stdfs::path& outside) {
         ASSERT_TRUE(platform::fs::remove_path(skill));
         stdfs::create_symlink(outside, skill);
       },
       true},
      {"a link moved over it by kivo",
       [](const stdfs::path& skill, const stdfs::path& outside) {
         stdfs::path link = skill.parent_path() / "new-link";
         stdfs::create_symlink(outside, link);
         ASSERT_TRUE(platform::fs::replace_with_backup(link, skill));
       },
       true},
      {"by a program kivo ran",
       [](const stdfs::path& skill, const stdfs::path& outside) {
         platform::process::CaptureSpec spec;
         spec.program = "sh";
         // With `sh -c`, the first argument after the script becomes $0 and the next $1, so $0 is
         // the skill folder and $1 the link's target.
         spec.args = {"-c", "rm -r \"$0\" && ln -s \"$1\" \"$0\"", skill.string(), outside.string()};
         auto ran = platform::process::run_captured(spec);
         ASSERT_TRUE(ran && ran->exit_code == 0);
       },
       true},
      // What nothing in this process did is not noticed while the folders
      // are remembered: the rule holds for one command's own changes.
      {"behind kivo's back",
       [](const stdfs::path& skill, const stdfs::path& outside) {
         stdfs::remove_all(skill);
         stdfs::create_symlink(outside, skill);
       },
       false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path project = dir / "project";
    const stdfs::path root = project / ".claude";
    const stdfs::path skill = root / "skills/a";
    test::write_file(skill / "SKILL.md", "a\n");
    stdfs::create_directories(dir / "outside");
    ResolvedFolders folders;
    // This check comes before the replacement so that the folders are already remembered as
    // ordinary ones; without it there would be nothing outdated to notice.
    ASSERT_EQ(escape_verdict(project, root, skill / "SKILL.md"), "inside") << c.name;
    c.replace(skill, dir / "outside");
    auto escaped = [&](const char* folder) { return (dir / folder).string() + " outside " + project.string(); };
    EXPECT_EQ(escape_verdict(project, root, skill / "SKILL.md"), c.seen ? escaped("outside") : "inside") << c.name;
    // The folder outside/sub does not exist, but the part that is missing is still appended to the
    // resolved link. The file name is left out of the verdict.
    EXPECT_EQ(escape_verdict(project, root, skill / "sub/x.md"), c.seen ? escaped("outside/sub") : "inside")
        << c.name;
  }
}

// A file kivo writes in place of a link that was followed is seen; one
// written where nothing stood changes no verdict, whichever paths it meets.
TEST(ResolvedFoldersTest, AFileWrittenInPlaceOfAFollowedLinkIsSeen) {
  struct Case {
    const char* name;
    const char* written;
    const char* before;
    const char* after;
  };
  // The checked path is skills/a/SKILL.md in all three rows. Writing skills/a puts a plain file
  // where the link was, so nothing leads outside any more. The other two writes leave the link in
  // place, and the verdict with it.
  const Case cases[] = {
      {"over the link", ".claude/skills/a", "outside", "inside"},
      {"beside the link", ".claude/skills/b", "outside", "outside"},
      {"below the link's folder", ".claude/skills/new.md", "outside", "outside"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path project = dir / "project";
    const stdfs::path root = project / ".claude";
    stdfs::create_directories(root / "skills");
    stdfs::create_directories(dir / "outside");
    stdfs::create_symlink(dir / "outside", root / "skills/a");
    ResolvedFolders folders;
    auto verdict = [&]() -> std::string {
      std::string seen = escape_verdict(project, root, root / "skills/a/SKILL.md");
      // Shortens the one expected escape to `outside`. Other verdicts are returned unchanged, so a
      // failure prints the real paths.
      return seen == (dir / "outside").string() + " outside " + project.string() ? "outside" : seen;
    };
    // Besides checking the starting state, this call makes the link a followed one before the
    // write.
    ASSERT_EQ(verdict(), c.before) << c.name;
    ASSERT_TRUE(fs::atomic_write(project / c.written, "x\n")) << c.name;
    EXPECT_EQ(verdict(), c.after) << c.name;
  }
}

}  // namespace
}  // namespace kivo::paths
