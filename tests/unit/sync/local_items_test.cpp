/*
 * Checks how agents and skills are gathered from `.kivo-src` and, once a package name is given,
 * from the project root as well. Most tests write a small tree and call `collect_local_items`
 * through the fixture's short form. The last two go through `execute` and `prepare_and_resolve`
 * instead, to show that a collision ends the sync and that items and warnings reach its prepared
 * result.
 */
#include "sync/local_items.hpp"

#include <gtest/gtest.h>

#include "sync/prepare.hpp"
#include "unit/sync/sync_fixture.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using K = types::ItemKind;

class LocalItemsTest : public testing::ProjectFixture {
 protected:
  // Leaving out `package` means the project declares none, and then the root's own `agents` and
  // `skills` folders are not read.
  Result<std::vector<LocalItem>> collect(std::optional<std::string> package = std::nullopt) {
    return collect_local_items(root(), package, diagnostics, {});
  }

  // Filled by collect. Each test gets a fresh fixture, so warnings do not leak between tests.
  Diagnostics diagnostics;
};

TEST_F(LocalItemsTest, NoLocalFolderAndNoPackageMeansNoItems) {
  // A well-formed agent at the root, which must be ignored because no package name is passed.
  write("agents/review.md", "---\nname: review\n---\n");
  auto items = collect();
  ASSERT_TRUE(items) << items.error().message();
  EXPECT_TRUE(items->empty());
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(LocalItemsTest, LocalFolderItemsTakeTheDialectOfItsHarnessFolder) {
  write(".kivo-src/agents/review.md", "review");
  write(".kivo-src/skills/lint/SKILL.md", "---\nname: lint\n---\n");
  auto native = collect();
  ASSERT_TRUE(native) << native.error().message();
  const stdfs::path local = root() / ".kivo-src";
  // An agent's path is its file, while a skill's path is the folder holding `SKILL.md`. Both are
  // relative to the root stored with the item.
  EXPECT_EQ(*native, (std::vector<LocalItem>{{"review", K::Agent, "agents/review.md", local, types::Dialect::KivoNative},
                                              {"lint", K::Skill, "skills/lint", local, types::Dialect::KivoNative}}));

  // The harness folder changes the dialect of the items beside it from native to Claude. Its own
  // agent `x` is not collected, so the count stays at two.
  write(".kivo-src/.claude/agents/x.md", "claude's own");
  auto claude = collect();
  ASSERT_TRUE(claude) << claude.error().message();
  ASSERT_EQ(claude->size(), 2U);
  EXPECT_EQ((*claude)[0].dialect, types::Dialect::Claude);
  EXPECT_EQ((*claude)[1].dialect, types::Dialect::Claude);
}

TEST_F(LocalItemsTest, PackageRootItemsFollowAndAreShadowedByTheLocalFolder) {
  write(".kivo-src/agents/review.md", "local review");
  // Sets the dialect of the local folder to Cursor; the skill `c` inside it must not show up as an
  // item.
  write(".kivo-src/.cursor/skills/c/SKILL.md", "cursor");
  write("agents/review.md", "root review");
  write("agents/plan.md", "root plan");
  write("skills/lint/SKILL.md", "---\nname: lint\n---\n");
  // Neither the hook nor the bootstrap file below appears in the expected items, which hold only
  // agents and skills.
  write("hooks/guard/hook.toml", "name = \"guard\"\n");
  write("BOOTSTRAP.md", "boot");
  auto items = collect("myproj");
  ASSERT_TRUE(items) << items.error().message();
  const stdfs::path local = root() / ".kivo-src";
  // Local items come first. The root's `review` is dropped in favour of the local one, and the
  // remaining root items stay native because `.cursor` lies only in the local folder.
  EXPECT_EQ(*items, (std::vector<LocalItem>{{"review", K::Agent, "agents/review.md", local, types::Dialect::Cursor},
                                             {"plan", K::Agent, "agents/plan.md", root(), types::Dialect::KivoNative},
                                             {"lint", K::Skill, "skills/lint", root(), types::Dialect::KivoNative}}));
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].code, "local-shadow");
  EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Warning);
  EXPECT_EQ(diagnostics[0].message, "self agent `review` at `" + (local / "agents/review.md").string() +
                                        "` shadows package source `" + (root() / "agents/review.md").string() + "`");
}

TEST_F(LocalItemsTest, ACollisionInTheLocalFolderFails) {
  // Two skills of the same name within one source are an error, unlike a clash between the local
  // folder and the root, which only warns.
  write(".kivo-src/one/skills/dup/SKILL.md", "first");
  write(".kivo-src/two/skills/dup/SKILL.md", "second");
  auto items = collect();
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().is<AppError::DiscoveryCollision>()) << items.error().message();
}

TEST_F(LocalItemsTest, ACollisionStopsTheSyncAfterResolution) {
  write("kivo.toml", "[dependencies]\n");
  write(".kivo-src/one/agents/dup.md", "first");
  write(".kivo-src/two/agents/dup.md", "second");
  // Resolution is given an empty graph and succeeds, so the error comes from collecting the items.
  // The failed run must also release the sync lock.
  auto report = execute(context(), SyncRequest{}, testing::steps_with(resolve::ResolvedGraph{}));
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().is<AppError::DiscoveryCollision>()) << report.error().message();
  EXPECT_TRUE(sync_lock_free());
}

TEST_F(LocalItemsTest, TheSyncCarriesTheItemsAndTheirWarnings) {
  // The `[package]` table is what brings the root into the scan here, so the two `review` agents
  // meet and the local one wins.
  write("kivo.toml", "[package]\nname = \"myproj\"\nversion = \"0.1.0\"\n[dependencies]\n");
  write(".kivo-src/agents/review.md", "local");
  write("agents/review.md", "root");
  DiagnosticCollector collector(0);
  auto prepared = prepare_and_resolve(context(), SyncRequest{}, collector,
                                      testing::steps_with(resolve::ResolvedGraph{}));
  ASSERT_TRUE(prepared) << prepared.error().message();
  ASSERT_EQ(prepared->local_items.size(), 1U);
  EXPECT_EQ(prepared->local_items[0].root, root() / ".kivo-src");
  ASSERT_EQ(collector.diagnostics().size(), 1U);
  EXPECT_EQ(collector.diagnostics()[0].code, "local-shadow");
}

}  // namespace
}  // namespace kivo::sync
