/*
 * Tests the two halves of making a release version: working out the next number and rolling the
 * changelog to it. A bump word or an explicit version becomes a plain version or a config error.
 * The changelog text is transformed in memory first, and the file-level function adds today's UTC
 * date and the writing. The table tests therefore use a fixed version and date, while the last
 * test covers what needs a disk: a missing file, links, leftovers and unreadable text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/version.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli::version {
namespace {

using namespace std::chrono;

// Prerelease and build are left empty, the only form that a bump may produce.
semver::Version v(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return semver::Version{major, minor, patch, {}, {}};
}

// Unwraps the bare message, so the tables need not repeat the prefix of the full error text.
// Another kind of error gives a text that matches no expected refusal, which makes the comparison
// fail and show what came instead.
std::string refusal(const AppError& error) {
  const auto* config = error.get_if<AppError::Config>();
  const auto* invalid = config != nullptr ? std::get_if<ConfigError::Invalid>(&config->error.value) : nullptr;
  return invalid != nullptr ? invalid->message : "not an invalid-config error: " + error.message();
}

TEST(VersionBump, CountsUpOrTakesAPlainExplicitVersion) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string bump;
    semver::Version current;
    std::optional<semver::Version> next;
    std::string refused;
  };
  // Bumping a part resets those after it: minor takes 1.4.7 to 1.5.0. The words are
  // case-sensitive, so `Patch` is read as a version and refused. Only the part being raised can
  // overflow: a patch bump from 3 to 4 works even with major and minor at the maximum.
  const std::vector<Case> cases = {
      {"patch", v(1, 4, 7), v(1, 4, 8), ""},
      {"minor", v(1, 4, 7), v(1, 5, 0), ""},
      {"major", v(1, 4, 7), v(2, 0, 0), ""},
      {"3.0.1", v(1, 4, 7), v(3, 0, 1), ""},
      {"Patch", v(1, 4, 7), std::nullopt, "requested version must be valid semver (X.Y.Z), got `Patch`"},
      {"v1.2.3", v(1, 4, 7), std::nullopt, "requested version must be valid semver (X.Y.Z), got `v1.2.3`"},
      {" 1.2.3", v(1, 4, 7), std::nullopt, "requested version must be valid semver (X.Y.Z), got ` 1.2.3`"},
      {"1.2.0-rc.1", v(1, 4, 7), std::nullopt,
       "requested version must be plain X.Y.Z (no prerelease/build): `1.2.0-rc.1`"},
      {"1.2.0+b5", v(1, 4, 7), std::nullopt, "requested version must be plain X.Y.Z (no prerelease/build): `1.2.0+b5`"},
      {"patch", v(1, 4, max), std::nullopt, "patch version overflow"},
      {"minor", v(1, max, 0), std::nullopt, "minor version overflow"},
      {"major", v(max, 0, 0), std::nullopt, "major version overflow"},
      {"patch", v(max, max, 3), v(max, max, 4), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bump);
    Result<semver::Version> next = bump_version(c.bump, c.current);
    if (c.next) {
      ASSERT_TRUE(next) << next.error().message();
      EXPECT_EQ(*next, *c.next);
    } else {
      ASSERT_FALSE(next);
      EXPECT_EQ(refusal(next.error()), c.refused);
    }
  }
  // The caller supplies the subject of the message, so the same parser can name a manifest field
  // instead of the requested version.
  Result<semver::Version> field = parse_release_version("1.x", "[package].version");
  ASSERT_FALSE(field);
  EXPECT_EQ(refusal(field.error()), "[package].version must be valid semver (X.Y.Z), got `1.x`");
  EXPECT_EQ(error::exit_code_class(patch_overflow()), 2);
}

TEST(ChangelogRoll, TheUnreleasedSectionBecomesTheRelease) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> rolled;  // none: the file is left as it is
    // Set when the section has only sub-headings and blank lines. The text is rolled all the same,
    // so this is information for the caller and not a refusal.
    bool empty = false;
  };
  // A roll puts a fresh, empty Unreleased heading above the release heading and leaves the old
  // entries below it, so they now belong to 1.5.0.
  const std::string release = "## [Unreleased]\n\n## [1.5.0] - 2026-03-09\n";
  // The heading may differ in case, indentation or doubled brackets, but text after the bracket
  // stops it from counting. Inserted lines end in LF even in a CRLF file, while copied lines keep
  // their own endings. A last line without a newline does not gain one, as `- y` shows.
  const std::vector<Case> cases = {
      {"sections below", "# Changelog\n\n## [Unreleased]\n- added x\n\n## [1.4.7] - 2025-01-01\n- old\n",
       "# Changelog\n\n" + release + "- added x\n\n## [1.4.7] - 2025-01-01\n- old\n"},
      {"lower case, indented", "  ## [unreleased]  \n- y\n", release + "- y\n"},
      {"upper case", "## [UNRELEASED]\n- y", release + "- y"},
      {"doubled brackets", "## [## [Unreleased]]\n- y\n", release + "- y\n"},
      {"text after the bracket", "## [Unreleased] - soon\n- y\n", std::nullopt},
      {"no heading", "# Changelog\n- y\n", std::nullopt},
      {"CRLF kept on copied lines", "# C\r\n## [Unreleased]\r\n- y\r\n## [1.0.0]\r\n",
       "# C\r\n" + release + "- y\r\n## [1.0.0]\r\n"},
      {"last section", "## [1.0.0]\n- a\n## [Unreleased]\n- b\n- c\n", "## [1.0.0]\n- a\n" + release + "- b\n- c\n"},
      {"only sub-headings and blank lines", "## [Unreleased]\n### Added\n\n   \n### Fixed\n## [1.0.0]\n- a\n",
       release + "### Added\n\n   \n### Fixed\n## [1.0.0]\n- a\n", true},
      {"heading alone at the end", "## [Unreleased]", release, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<RolledChangelog> rolled = roll_changelog_text(c.text, "1.5.0", "2026-03-09");
    // Has to stop the test on a mismatch: the block below reads the expected text and relies on
    // both sides being present together.
    ASSERT_EQ(rolled.has_value(), c.rolled.has_value());
    if (rolled) {
      EXPECT_EQ(rolled->text, *c.rolled);
      EXPECT_EQ(rolled->empty_section, c.empty);
    }
  }
}

TEST(ChangelogRoll, DatesAreUtcCalendarDays) {
  EXPECT_EQ(utc_date_text(system_clock::time_point{}), "1970-01-01");
  // Times before the epoch are held at its first day, so two days earlier gives the same date, as
  // does the last day of 1969 below.
  EXPECT_EQ(utc_date_text(system_clock::time_point{} - hours(48)), "1970-01-01");
  EXPECT_EQ(utc_date_text(sys_days{year{2024} / February / 29} + hours(23) + minutes(59)), "2024-02-29");
  EXPECT_EQ(utc_date_text(sys_days{year{1969} / December / 31}), "1970-01-01");
  // Twenty-five hours after the start of 1 March is 01:00 on 2 March. A clock that counts
  // nanoseconds in 64 bits ends in 2262, so this lies near the top of its range.
  EXPECT_EQ(utc_date_text(sys_days{year{2261} / March / 1} + hours(25)), "2261-03-02");
}

TEST(ChangelogRoll, TheFileIsReplacedWholeAndTodaysDateWritten) {
  test::TempDir dir;
  // No changelog: nothing to do.
  ASSERT_TRUE(roll_changelog(dir.path(), "1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(dir / "CHANGELOG.md"));

  test::write_file(dir / "CHANGELOG.md", "## [Unreleased]\r\n- z\r\n");
  // The date is taken on both sides of the call because midnight may pass in between; either day
  // is then accepted.
  std::string before = utc_date_text(system_clock::now());
  ASSERT_TRUE(roll_changelog(dir.path(), "2.0.0"));
  std::string after = utc_date_text(system_clock::now());
  std::string text = test::read_file(dir / "CHANGELOG.md");
  EXPECT_TRUE(text == "## [Unreleased]\n\n## [2.0.0] - " + before + "\n- z\r\n" ||
              text == "## [Unreleased]\n\n## [2.0.0] - " + after + "\n- z\r\n")
      << text;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A lone entry shows that the replacement leaves no temporary file beside the changelog.
  EXPECT_EQ(names, std::vector<std::string>{"CHANGELOG.md"});

  // A linked changelog stays a link to the rolled file.
  test::write_file(dir / "notes/CHANGES.md", "## [Unreleased]\n- w\n");
  // The name must be free, as creating a link fails when something is already there.
  std::filesystem::remove(dir / "CHANGELOG.md");
  std::filesystem::create_symlink("notes/CHANGES.md", dir / "CHANGELOG.md");
  ASSERT_TRUE(roll_changelog(dir.path(), "2.1.0"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "CHANGELOG.md"));
  EXPECT_TRUE(test::read_file(dir / "notes/CHANGES.md").starts_with("## [Unreleased]\n\n## [2.1.0] - "));
  // Removing the link first keeps the next write out of `notes/CHANGES.md`.
  std::filesystem::remove(dir / "CHANGELOG.md");

  // Text that is not UTF-8 is the generic I/O error and the file keeps its bytes.
  test::write_file(dir / "CHANGELOG.md", "## [Unreleased]\n\xff\n");
  Result<void> bad = roll_changelog(dir.path(), "3.0.0");
  ASSERT_FALSE(bad);
  const auto* io = bad.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr) << bad.error().message();
  EXPECT_EQ(io->operation, "I/O operation");
  EXPECT_EQ(io->path, "<unknown>");
  // The heading alone would be rolled, so the unchanged bytes show that the encoding is checked
  // before anything is written.
  EXPECT_EQ(test::read_file(dir / "CHANGELOG.md"), "## [Unreleased]\n\xff\n");
}

}  // namespace
}  // namespace kivo::cli::version
