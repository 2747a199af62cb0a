/*
 * Tests project setup on temporary directories. `set_managed_root` records or clears the managed
 * root in `kivo.toml` and is checked by the exact file text, which shows when it leaves the file
 * alone. `init_project` creates the directories and reports the paths it settled on, and a second
 * call on the same root has to recognize the first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/commands/init.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli::init {
namespace {

namespace stdfs = std::filesystem;

TEST(InitManagedRoot, SavedOnlyWhenItChanges) {
  test::TempDir dir;
  // Shared by all the calls below, so its size is a running total and not the count of one call.
  Diagnostics diagnostics;
  // No manifest: nothing to record, nothing created.
  ASSERT_TRUE(set_managed_root(dir.path(), std::string(".claude"), diagnostics));
  EXPECT_FALSE(stdfs::exists(dir / "kivo.toml"));

  // The stored value already equals the one to be set. The comment line serves as the marker: it
  // survives only if the file is not rewritten.
  test::write_file(dir / "kivo.toml", "# mine\n[settings]\nmanaged_root = \".claude\"\n");
  ASSERT_TRUE(set_managed_root(dir.path(), std::string(".claude"), diagnostics));
  EXPECT_EQ(test::read_file(dir / "kivo.toml"), "# mine\n[settings]\nmanaged_root = \".claude\"\n");
  EXPECT_TRUE(diagnostics.empty());

  // The rewrite that drops the comment says so.
  ASSERT_TRUE(set_managed_root(dir.path(), std::nullopt, diagnostics));
  // Clearing the root writes the whole canonical form, so an empty dependency table and the
  // default cache time appear although the file never had them.
  EXPECT_EQ(test::read_file(dir / "kivo.toml"), "[dependencies]\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0].message, "kivo.toml is rewritten in canonical form, which drops 1 comment line");
  ASSERT_TRUE(set_managed_root(dir.path(), std::string(".codex"), diagnostics));
  EXPECT_EQ(test::read_file(dir / "kivo.toml"),
            "[dependencies]\n\n[settings]\nmanaged_root = \".codex\"\nmodels_cache_ttl_hours = 24\n");
  // Still one: the second rewrite found no comment left to drop, so it added no warning.
  EXPECT_EQ(diagnostics.size(), 1U);

  // An unclosed table header is not valid TOML. The call fails and must leave the user's text as
  // it was.
  test::write_file(dir / "kivo.toml", "[settings\n");
  EXPECT_FALSE(set_managed_root(dir.path(), std::string(".codex"), diagnostics));
  EXPECT_EQ(test::read_file(dir / "kivo.toml"), "[settings\n");
}

TEST(InitProject, TheOutcomeNamesWhatWasMade) {
  test::TempDir dir;
  // Neither `deep` nor `new` exists, so the missing parents have to be created too.
  stdfs::path root = dir / "deep/new";
  auto made = init_project(root, std::string(".pi"));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->project_root, root);
  EXPECT_EQ(made->managed_root, root / ".pi");
  EXPECT_FALSE(made->already_initialized);
  EXPECT_TRUE(stdfs::is_directory(root / ".kivo"));
  EXPECT_TRUE(stdfs::is_directory(root / ".pi"));

  // No target is given this time, yet the result still names `.pi` from the first call and does
  // not fall back to a default.
  auto again = init_project(root, std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->already_initialized);
  EXPECT_EQ(again->managed_root, root / ".pi");

  // A manifest that does not read is the command's error.
  test::write_file(root / "kivo.toml", "[settings\n");
  EXPECT_FALSE(init_project(root, std::nullopt));
}

}  // namespace
}  // namespace kivo::cli::init
