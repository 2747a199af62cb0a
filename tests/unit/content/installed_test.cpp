/*
 * Tests how installed content is found across a project and an optional fallback project.
 * content_roots decides which folders count, agent_path and skill_path search those roots in
 * order, and list_installed joins files on disk with the records in the project's lock. The
 * project comes first in the root list throughout, and the tests rely on that order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "content/installed.hpp"
#include "lock/write.hpp"
#include "support/temp_dir.hpp"

namespace kivo::content {
namespace {

namespace stdfs = std::filesystem;

TEST(ContentRoots, KeepAFallbackOnlyWhenItIsAnotherProject) {
  test::TempDir tmp;
  test::write_file(tmp / "proj/kivo.toml", "");
  test::write_file(tmp / "fb/kivo.toml", "");
  stdfs::create_directories(tmp / "bare");
  // content_roots returns canonical paths, so the expected path must be resolved too; a temporary
  // folder reached through a link would otherwise compare unequal.
  const stdfs::path proj = stdfs::canonical(tmp / "proj");

  std::vector<ContentRoot> two = content_roots(tmp / "proj", tmp / "fb");
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[0].path, proj);
  EXPECT_FALSE(two[0].is_fallback);
  EXPECT_EQ(two[1].path, stdfs::canonical(tmp / "fb"));
  EXPECT_TRUE(two[1].is_fallback);

  // Four fallbacks that must be dropped: the project itself, the same folder spelled differently,
  // a folder without kivo.toml, and one that does not exist.
  for (const stdfs::path& fallback : {tmp / "proj", tmp / "proj/./", tmp / "bare", tmp / "missing"}) {
    std::vector<ContentRoot> one = content_roots(tmp / "proj", fallback);
    ASSERT_EQ(one.size(), 1U) << fallback;
    EXPECT_EQ(one[0].path, proj);
  }
}

TEST(ContentRoots, MakeAnUncanonicalisableRelativeRootAbsolute) {
  // A path that does not exist is joined to the current folder; an absolute one is returned as
  // given.
  EXPECT_EQ(absolute_path("no/such/dir"), stdfs::current_path() / "no/such/dir");
  EXPECT_EQ(absolute_path("/no/such/dir"), stdfs::path("/no/such/dir"));
}

TEST(LocateInRoots, PrefersTheProjectThenTheFallbackElseTheProjectPath) {
  test::TempDir tmp;
  // The roots are built by hand and have no kivo.toml, since looking up a file needs only the
  // paths and their order.
  std::vector<ContentRoot> roots = {{tmp / "proj", false}, {tmp / "fb", true}};
  test::write_file(tmp / "fb/.kivo/agents/shared.md", "");
  test::write_file(tmp / "proj/.kivo/agents/shared.md", "");
  test::write_file(tmp / "fb/.kivo/agents/only.md", "");
  EXPECT_EQ(agent_path(roots, "shared"), tmp / "proj/.kivo/agents/shared.md");
  EXPECT_EQ(agent_path(roots, "only"), tmp / "fb/.kivo/agents/only.md");
  // With no match anywhere the answer is still a path, the one inside the project, so getting a
  // path back does not prove that the file exists.
  EXPECT_EQ(agent_path(roots, "none"), tmp / "proj/.kivo/agents/none.md");
  EXPECT_EQ(skill_path(roots, "none"), tmp / "proj/.kivo/skills/none/SKILL.md");
  EXPECT_EQ(agent_path({roots[0]}, "only"), tmp / "proj/.kivo/agents/only.md");
}

TEST(ListInstalled, FailsOnTheProjectsOwnCorruptLockAndListsNoOtherKinds) {
  test::TempDir tmp;
  // The version is a string where a number is expected, which makes the lock unreadable: listing
  // agents fails, but hooks give an empty list.
  test::write_file(tmp / "proj/kivo.lock", "version = \"three\"\n");
  std::vector<ContentRoot> roots = {{tmp / "proj", false}};
  EXPECT_FALSE(list_installed(roots, types::ItemKind::Agent));
  Result<InstalledListing> hooks = list_installed(roots, types::ItemKind::Hook);
  ASSERT_TRUE(hooks);
  EXPECT_TRUE(hooks->items.empty());
}

TEST(ListInstalled, ListsSkillsByDirectoryWithTheirLockRecord) {
  test::TempDir tmp;
  test::write_file(tmp / "proj/.kivo/skills/lint/SKILL.md", "lint\n");
  lock::LockFile lock;
  lock::LockedItemV2 item = lock::LockedItemV2::with_canonical_output(
      {"pkg", types::ItemKind::Skill, "1.0.0", "sha256:src", *types::DestPath::create("skills/lint"), "sha256:dir"});
  lock.items.insert_or_assign("skill/lint", item);
  lock::LockedItemV2 gone = lock::LockedItemV2::with_canonical_output(
      {"pkg", types::ItemKind::Skill, std::nullopt, "sha256:src", *types::DestPath::create("skills/gone"), "x"});
  // This record has no SKILL.md on disk, unlike lint, whose file was written above.
  lock.items.insert_or_assign("skill/gone", gone);
  ASSERT_TRUE(lock::write_lock_file(tmp / "proj", lock));

  Result<InstalledListing> listing = list_installed({{tmp / "proj", false}}, types::ItemKind::Skill);
  ASSERT_TRUE(listing);
  // A name no root has a file for stays with the project's own record.
  ASSERT_EQ(listing->items.size(), 2U);
  // gone was inserted after lint but is listed first, in name order. Its dest_path comes from the
  // lock, as no file backs it.
  EXPECT_EQ(listing->items[0].dest_path, "skills/gone");
  const InstalledItem& lint = listing->items[1];
  EXPECT_EQ(lint.source, "pkg");
  EXPECT_EQ(lint.installed_checksum, "sha256:dir");
  EXPECT_EQ(lint.version, "1.0.0");
  EXPECT_EQ(lint.path, tmp / "proj/.kivo/skills/lint");
  EXPECT_FALSE(lint.is_fallback);
}

}  // namespace
}  // namespace kivo::content
