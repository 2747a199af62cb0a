#include "paths/paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo::paths {
namespace {

using types::ItemKind;

TEST(PathsTest, JoinForwardSlashAppendsEachPiece) {
  std::filesystem::path base = "/base";
  std::filesystem::path joined = join_forward_slash(base, "skills/a/SKILL.md");
  EXPECT_EQ(joined, std::filesystem::path("/base/skills/a/SKILL.md"));
  EXPECT_EQ(std::distance(joined.begin(), joined.end()) - std::distance(base.begin(), base.end()), 3);
  EXPECT_EQ(join_forward_slash(base, "a//b").native(), "/base/a/b");
  EXPECT_EQ(join_forward_slash(base, "a/").native(), "/base/a/");
  EXPECT_EQ(join_forward_slash(base, "/a").native(), "/base/a") << "a leading '/' never makes the text absolute";
  EXPECT_EQ(join_forward_slash("/base/", "a").native(), "/base/a");
}

TEST(PathsTest, ItemNameFromDest) {
  struct Case {
    const char* dest;
    ItemKind kind;
    const char* name;
  };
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
  std::filesystem::path root = std::filesystem::canonical(tmp.path());

  auto relative = resolve_canonical(tmp.path(), "./vendor/../vendor/pkg", std::string("sub/dir"));
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(relative->path, root / "vendor" / "pkg");
  EXPECT_EQ(relative->subpath, "sub/dir");

  auto absolute = resolve_canonical("/nonexistent-base", (root / "vendor").string(), std::nullopt);
  ASSERT_TRUE(absolute) << absolute.error().message();
  EXPECT_EQ(absolute->path, root / "vendor");
  EXPECT_EQ(absolute->subpath, std::nullopt);

  auto missing = resolve_canonical(tmp.path(), "nope", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kivo::paths
