/*
 * Checks how a resolved package is copied into the project's staging folder, under a folder made
 * from its name and a second one for its dialect. stage() wraps the call with fixed inputs and
 * returns the package with its root moved to the copy, which the tests compare with the source
 * tree. Skipped links go to the shared report, while failures come back as the result. Several
 * tests stage the same name twice, because a second run meets the copy left by the first.
 */
#include "sync/stage_package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;

class StagePackageTest : public ::testing::Test {
 protected:
  // The checkout root stays the same even where a test puts the package elsewhere. No commit is
  // passed, so the package is handled as a path source.
  Result<resolve::StagedPackage> stage(const std::string& name, const stdfs::path& package_root,
                                       types::Dialect dialect = types::Dialect::Claude) {
    resolve::LocatedPackage located{tmp / "checkout", package_root};
    return stage_package(name, std::move(located), std::nullopt, dialect, overlays, {}, staging, report);
  }

  // Declared ahead of `staging`, whose initialiser uses it; members are initialised in order of
  // declaration.
  test::TempDir tmp;
  stdfs::path staging = tmp / "project/.kivo/staging";
  config::SkillOverlays overlays;
  resolve::ResolutionReport report;
};

// A name that needs no change is used as it is. A changed one gets a dash and a hash of the raw
// name, so that a/b:c and a:b:c, which both become a_b_c, do not share a folder.
TEST(StagingFolderNameTest, NamesChangedBySanitisingGetAHashOfTheRawName) {
  EXPECT_EQ(*staging_folder_name("tools"), "tools");
  std::string slash = *staging_folder_name("a/b:c");
  std::string colon = *staging_folder_name("a:b:c");
  EXPECT_TRUE(slash.starts_with("a_b_c-")) << slash;
  // Six characters for "a_b_c-" and eight for the hash.
  EXPECT_EQ(slash.size(), std::string("a_b_c-").size() + 8);
  EXPECT_NE(slash, colon);
  // CON is a reserved device name on Windows, so it is altered although its characters are
  // ordinary.
  EXPECT_TRUE(staging_folder_name("CON")->starts_with("CON_-"));
  // A name made of dots alone would be a relative path or be trimmed away on some systems; it is
  // reduced to an underscore and the hash.
  EXPECT_TRUE(staging_folder_name("...")->starts_with("_-"));
  // The limit of 200 holds with the hash included, so a long name is shortened to make room for
  // it.
  EXPECT_LE(staging_folder_name(std::string(300, 'x') + "/")->size(), 200u);
  EXPECT_EQ(staging_folder_name(std::string(300, 'x'))->size(), 200u);
}

// These strings are folder names on disk: changing one would leave existing staged copies behind
// under the old name.
TEST(StagingFolderNameTest, DialectFolders) {
  EXPECT_EQ(dialect_dir_name(types::Dialect::Claude), "claude");
  EXPECT_EQ(dialect_dir_name(types::Dialect::Codex), "codex");
  EXPECT_EQ(dialect_dir_name(types::Dialect::OpenCode), "opencode");
  EXPECT_EQ(dialect_dir_name(types::Dialect::Cursor), "cursor");
  EXPECT_EQ(dialect_dir_name(types::Dialect::KivoNative), "kivo-native");
}

TEST_F(StagePackageTest, CopiesIntoTheNamedDialectFolder) {
  stdfs::path root = tmp / "checkout/sub";
  test::write_file(root / "agents/a.md", "---\nname: a\n---\nbody\n");
  test::write_file(root / "bin/run.sh", "#!/bin/sh\n");
  ::chmod((root / "bin/run.sh").c_str(), 0755);
  // The package lies in a subfolder of the checkout. Staging moves the package root to the copy
  // but leaves the checkout root pointing at the source.
  auto staged = stage("a/b:c", root, types::Dialect::OpenCode);
  ASSERT_TRUE(staged) << staged.error().message();
  stdfs::path expected = staging / *staging_folder_name("a/b:c") / "opencode";
  EXPECT_EQ(staged->located.package_root, expected);
  EXPECT_EQ(staged->located.checkout_root, tmp / "checkout");
  EXPECT_EQ(test::tree_of(expected), (std::vector<std::string>{"agents/", "agents/a.md", "bin/", "bin/run.sh"}));
  EXPECT_EQ(test::read_file(expected / "agents/a.md"), "---\nname: a\n---\nbody\n");
  // The mask drops the file type and special bits and leaves the permissions, which have to
  // survive the copy for the script to stay executable.
  EXPECT_EQ(test::mode_of(expected / "bin/run.sh") & 0777, 0755u);
  // No finding is expressed as an absent value, not as an empty list.
  EXPECT_FALSE(staged->removed_schema_hooks.has_value());
}

// The second run has to replace the copy as a whole. Writing over it would update a.md but leave
// b.md behind.
TEST_F(StagePackageTest, RestagingDropsFilesRemovedUpstream) {
  stdfs::path root = tmp / "pkg";
  test::write_file(root / "agents/a.md", "one");
  test::write_file(root / "agents/b.md", "gone soon");
  ASSERT_TRUE(stage("tools", root));
  stdfs::remove(root / "agents/b.md");
  test::write_file(root / "agents/a.md", "two");
  auto again = stage("tools", root);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(test::tree_of(again->located.package_root), (std::vector<std::string>{"agents/", "agents/a.md"}));
  EXPECT_EQ(test::read_file(again->located.package_root / "agents/a.md"), "two");
}

// Top-level `events` marks the removed schema, so legacy alone is named. Modern uses a targets
// table, broken does not parse and is passed over, and .wip is left out as a dot folder.
TEST_F(StagePackageTest, ReportsHooksOnTheRemovedSchema) {
  stdfs::path root = tmp / "pkg";
  test::write_file(root / "hooks/legacy/hook.toml", "events = [\"PreToolUse\"]\n");
  test::write_file(root / "hooks/modern/hook.toml", "[targets.claude]\nfragment = \"claude.json\"\n");
  test::write_file(root / "hooks/broken/hook.toml", "events = [\n");
  test::write_file(root / "hooks/.wip/hook.toml", "events = []\n");
  auto staged = stage("tools", root);
  ASSERT_TRUE(staged) << staged.error().message();
  ASSERT_TRUE(staged->removed_schema_hooks.has_value());
  EXPECT_EQ(*staged->removed_schema_hooks, resolve::HookNames{"legacy"});

  stdfs::remove_all(root / "hooks/legacy");
  auto modern = stage("tools", root);
  ASSERT_TRUE(modern) << modern.error().message();
  EXPECT_FALSE(modern->removed_schema_hooks.has_value());
}

TEST_F(StagePackageTest, AnUnreadableHookManifestFailsStaging) {
  stdfs::path root = tmp / "pkg";
  // A lone 0xFF byte is not valid UTF-8, so the manifest cannot be read as text. That stops
  // staging, unlike a manifest that reads but does not parse.
  test::write_file(root / "hooks/h/hook.toml", "\xff");
  auto staged = stage("tools", root);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().message().starts_with("I/O operation failed for <unknown>: ")) << staged.error().message();
}

TEST_F(StagePackageTest, LinksInsideAreCopiedAsContentOthersSkippedWithAWarning) {
  stdfs::path root = tmp / "pkg";
  test::write_file(tmp / "secret.txt", "outside");
  test::write_file(root / "docs/guide.md", "guide");
  // The first two links stay inside the package and are copied as a file and a folder. The next
  // leads out of it and the one after has no target; the last points back at the package root,
  // where following it would never end.
  stdfs::create_symlink("docs/guide.md", root / "guide-link.md");
  stdfs::create_symlink("docs", root / "docs-link");
  stdfs::create_symlink(tmp / "secret.txt", root / "leak.txt");
  stdfs::create_symlink("nowhere.md", root / "docs/dangling.md");
  stdfs::create_symlink("..", root / "docs/loop");
  auto staged = stage("tools", root);
  ASSERT_TRUE(staged) << staged.error().message();
  stdfs::path copy = staged->located.package_root;
  // The tree lists folders with a trailing slash, and "-" sorts before "/", so docs-link/ comes
  // first here although the walk visits docs first.
  EXPECT_EQ(test::tree_of(copy), (std::vector<std::string>{"docs-link/", "docs-link/guide.md", "docs/",
                                                           "docs/guide.md", "guide-link.md"}));
  EXPECT_FALSE(stdfs::is_symlink(copy / "guide-link.md"));
  EXPECT_EQ(test::read_file(copy / "guide-link.md"), "guide");
  std::vector<std::string> warnings;
  for (const Diagnostic& d : report.diagnostics) {
    EXPECT_EQ(d.code, "staged-link-skipped");
    EXPECT_EQ(d.level, DiagnosticLevel::Warning);
    warnings.push_back(d.message);
  }
  auto skipped = [](const char* rel) {
    return "skipped link `" + std::string(rel) + "` of `tools`: it leads outside the package or is broken";
  };
  // In walk order, names by their bytes ("docs" before "docs-link"); the
  // folder behind docs-link is walked a second time.
  EXPECT_EQ(warnings, (std::vector<std::string>{skipped("docs/dangling.md"), skipped("docs/loop"),
                                                skipped("docs-link/dangling.md"), skipped("docs-link/loop"),
                                                skipped("leak.txt")}));
}

TEST_F(StagePackageTest, LeavesOutTheCheckoutsGitAndTheStagingFolderAroundIt) {
  // A path dependency on the project itself: its staging folder lies inside.
  stdfs::path project = tmp / "project";
  test::write_file(project / ".git/HEAD", "ref: refs/heads/main\n");
  test::write_file(project / "sub/.git", "gitdir: elsewhere\n");
  test::write_file(project / "agents/a.md", "a");
  test::write_file(project / ".kivo/staging/other/claude/x.md", "other package");
  // The first run puts a copy inside the project itself. The second would copy that copy, one
  // level deeper each time, if the staging folder were not left out.
  auto first = stage("self", project);
  ASSERT_TRUE(first) << first.error().message();
  auto second = stage("self", project);
  ASSERT_TRUE(second) << second.error().message();
  // The .git at the root is dropped, but the one in sub/ is kept as ordinary content. With staging
  // left out, not even an empty .kivo folder appears.
  EXPECT_EQ(test::tree_of(second->located.package_root),
            (std::vector<std::string>{"agents/", "agents/a.md", "sub/", "sub/.git"}));
}

TEST_F(StagePackageTest, NeverRemovesTheTreeItWouldCopy) {
  stdfs::path root = tmp / "pkg";
  test::write_file(root / "agents/a.md", "a");
  auto staged = stage("tools", root);
  ASSERT_TRUE(staged) << staged.error().message();
  // The source now lies inside the folder this name is staged to. Clearing that folder first would
  // destroy the source, so the call has to refuse before it removes anything.
  auto again = stage("tools", staged->located.package_root / "agents");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<AppError::Internal>()) << again.error().message();
  EXPECT_EQ(test::read_file(staged->located.package_root / "agents/a.md"), "a");
}

TEST_F(StagePackageTest, RefusesASpecialFile) {
  stdfs::path root = tmp / "pkg";
  test::write_file(root / "a.md", "a");
  // Opening a named pipe for reading can block until a writer appears, so the copy has to refuse
  // it by type instead of reading it.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto staged = stage("tools", root);
  ASSERT_FALSE(staged);
  EXPECT_NE(staged.error().message().find("unsupported filesystem entry"), std::string::npos)
      << staged.error().message();
}

// A missing root is reported as a failure; it is not staged as an empty package.
TEST_F(StagePackageTest, AMissingPackageRootFails) {
  auto staged = stage("tools", tmp / "nowhere");
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().message().starts_with("I/O operation failed for <unknown>: ")) << staged.error().message();
}

}  // namespace
}  // namespace kivo::sync
