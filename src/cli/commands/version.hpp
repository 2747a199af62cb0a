#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args/maintenance_args.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "semver/version.hpp"

namespace kivo::cli::version {

// `kivo version BUMP`: refuses an unclean work tree and a package that
// fails its publish gate (the package check when the root holds `agents`,
// `skills` or `SKILL.md`, then a validation dry run; `--force` turns their
// problems into warning lines on standard error), writes the new version
// into `kivo.toml`, rolls `CHANGELOG.md`, commits both, makes the
// annotated tag "v{version}" and with `--push` pushes the branch, then the
// tag, to `origin`. Each step stops the command at its first failure and
// leaves what was done before it. Prints the tag, or the JSON result.
Result<int> run(const args::VersionArgs& args, const config::ProjectContext& context, bool json);

// "patch", "minor" or "major" (exact case) counted up from `current`, or
// an explicit plain version. Refusals are `ConfigError::Invalid`.
Result<semver::Version> bump_version(std::string_view bump, const semver::Version& current);

// `text` unchanged (no trimming, no leading 'v') as a plain X.Y.Z;
// `field` names it in the refusals.
Result<semver::Version> parse_release_version(std::string_view text, std::string_view field);

// Refuses when `git tag --list TAG` lists `tag` exactly.
Result<void> ensure_tag_absent(const std::filesystem::path& root, const std::string& tag);

// The branch checked out in `root`; refused on a detached head.
Result<std::string> current_branch(const std::filesystem::path& root);

AppError patch_overflow();
AppError minor_overflow();
AppError major_overflow();

// Turns the "## [Unreleased]" section of `root`/CHANGELOG.md into the
// section of `version`, dated today (UTC), under a fresh empty unreleased
// section. No file, or no such heading, is nothing to do. The file is
// replaced whole, never left half written.
Result<void> roll_changelog(const std::filesystem::path& root, const std::string& version);

// What `roll_changelog` makes of `text`: none when it has no unreleased
// heading. `empty_section` tells whether the section held no entry.
struct RolledChangelog {
  std::string text;
  bool empty_section = false;
};
std::optional<RolledChangelog> roll_changelog_text(std::string_view text, std::string_view version,
                                                   std::string_view date);

// "YYYY-MM-DD" of `now` in UTC; a time before 1970 gives "1970-01-01".
std::string utc_date_text(std::chrono::system_clock::time_point now);

}  // namespace kivo::cli::version
