/*
 * Cuts a release of the package in a git work tree. `run` does its refusals first (clean tree,
 * branch, package check, dry run, version arithmetic, free tag) and only then writes the manifest
 * and changelog, commits, tags and optionally pushes. Nothing is rolled back, so a check that can
 * refuse belongs ahead of `save_config`. The new version text is derived once and feeds the
 * manifest, the changelog heading, the commit message and the tag, which keeps them the same.
 * Problems waived by force, and other warnings, go to standard error, leaving standard output for
 * the result.
 */
#include "cli/commands/version.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include "cli/commands/check.hpp"
#include "cli/commands/validate.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "config/manifest_files.hpp"
#include "discover/discover.hpp"
#include "platform/fs/atomic_write.hpp"
#include "source/git.hpp"
#include "sync/execute.hpp"
#include "text/unicode.hpp"

namespace kivo::cli::version {
namespace {

namespace stdfs = std::filesystem;

// Each bump compares with this before adding one, because an unsigned counter at its maximum would
// wrap round to 0 instead of failing.
constexpr std::uint64_t k_max_counter = std::numeric_limits<std::uint64_t>::max();

void warn(std::string_view line) { output::Sink::file(stderr).write(std::string(line) + "\n"); }

Result<std::string> git(const stdfs::path& root, std::vector<std::string> args, std::string label) {
  return source::run_git(args, root, label);
}

// The error code overload does not throw: a path that is missing or cannot be examined simply
// counts as no directory. `regular_file_exists` works the same way for files, and both follow
// symbolic links.
bool dir_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_directory(path, ec);
}

bool regular_file_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec);
}

// The package check of the publish gate, for a root that holds content.
Result<void> check_package(const stdfs::path& root, bool force) {
  // Any one of the three marks the root as holding package content. A root with none of them has
  // nothing to scan and passes.
  if (!dir_exists(root / "agents") && !dir_exists(root / "skills") && !regular_file_exists(root / "SKILL.md")) {
    return {};
  }
  // Two kinds of failure are kept apart: the scan itself failing, which returns its own error, and
  // a finished scan that lists errors, which are gathered into one message. Force turns either
  // into warnings and lets the release go on.
  Result<check::PackageScan> scan = check::scan_source_package(root);
  if (!scan) {
    if (!force) {
      return std::move(scan).error();
    }
    warn("warning (--force): check failed: " + scan.error().message());
    return {};
  }
  if (scan->errors.empty()) {
    return {};
  }
  if (force) {
    for (const std::string& error : scan->errors) {
      warn("warning (--force): " + error);
    }
    return {};
  }
  std::string message = "package check failed:";
  for (const std::string& error : scan->errors) {
    message += "\n  - " + error;
  }
  return error::invalid_config(std::move(message));
}

// The validation half of the publish gate: a dry run of the sync.
Result<void> validate_project(const config::ProjectContext& context, bool force) {
  // Uses the same request as `kivo validate`, but reads the report more loosely: only error
  // diagnostics block, there is no strict mode, and the minimum version check that `validate::run`
  // adds is not made here.
  Result<sync::SyncReport> report = sync::execute(context, validate::dry_run_request());
  if (!report) {
    if (!force) {
      return std::move(report).error();
    }
    warn("warning (--force): validate failed: " + report.error().message());
    return {};
  }
  std::string message = "validate failed:";
  bool failed = false;
  for (const Diagnostic& diagnostic : report->diagnostics) {
    if (diagnostic.level != DiagnosticLevel::Error) {
      continue;
    }
    failed = true;
    // With force each error is printed as it is met and `message` is not extended; without it they
    // are collected, so the refusal names all of them at once.
    if (force) {
      warn(fmt::format("warning (--force): [{}] {}", diagnostic.code, diagnostic.message));
    } else {
      message += fmt::format("\n  - [{}] {}", diagnostic.code, diagnostic.message);
    }
  }
  if (failed && !force) {
    return error::invalid_config(std::move(message));
  }
  return {};
}

}  // namespace

AppError patch_overflow() { return error::invalid_config("patch version overflow"); }
AppError minor_overflow() { return error::invalid_config("minor version overflow"); }
AppError major_overflow() { return error::invalid_config("major version overflow"); }

Result<semver::Version> parse_release_version(std::string_view text, std::string_view field) {
  Result<semver::Version> parsed = semver::parse_version(text);
  if (!parsed) {
    return error::invalid_config(fmt::format("{} must be valid semver (X.Y.Z), got `{}`", field, text));
  }
  // Valid semver may still carry a prerelease or build part, as in 1.2.3-rc.1 or 1.2.3+5. Both are
  // refused, so the bump arithmetic only has three numbers to deal with.
  if (!parsed->pre.empty() || !parsed->build.empty()) {
    return error::invalid_config(fmt::format("{} must be plain X.Y.Z (no prerelease/build): `{}`", field, text));
  }
  return parsed;
}

// Raising one counter resets those to its right: from 1.4.7, patch gives 1.4.8, minor 1.5.0 and
// major 2.0.0. Any other word is read as an explicit version, so a misspelt keyword comes back as
// an invalid requested version.
Result<semver::Version> bump_version(std::string_view bump, const semver::Version& current) {
  semver::Version next;
  if (bump == "patch") {
    if (current.patch == k_max_counter) {
      return patch_overflow();
    }
    next = {current.major, current.minor, current.patch + 1, {}, {}};
  } else if (bump == "minor") {
    if (current.minor == k_max_counter) {
      return minor_overflow();
    }
    next = {current.major, current.minor + 1, 0, {}, {}};
  } else if (bump == "major") {
    if (current.major == k_max_counter) {
      return major_overflow();
    }
    next = {current.major + 1, 0, 0, {}, {}};
  } else {
    return parse_release_version(bump, "requested version");
  }
  return next;
}

// Git treats the argument of `--list` as a pattern, so each listed line is compared with the tag
// itself. Empty output means the tag is free.
Result<void> ensure_tag_absent(const stdfs::path& root, const std::string& tag) {
  KIVO_TRY(std::string listed, git(root, {"tag", "--list", tag}, "git tag --list " + tag));
  std::string_view rest = listed;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (text::trim_white_space(line) == tag) {
      return error::invalid_config(fmt::format("tag `{}` already exists", tag));
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return {};
}

Result<std::string> current_branch(const stdfs::path& root) {
  KIVO_TRY(std::string branch,
           git(root, {"rev-parse", "--abbrev-ref", "HEAD"}, "git rev-parse --abbrev-ref HEAD"));
  std::string trimmed(text::trim_white_space(branch));
  // For a detached head git prints the word HEAD instead of a branch name, which would leave
  // nothing to push to.
  if (trimmed.empty() || trimmed == "HEAD") {
    return error::invalid_config("cannot push from detached HEAD");
  }
  return trimmed;
}

std::string utc_date_text(std::chrono::system_clock::time_point now) {
  // Rounds down to whole days, so a moment just before 1970 falls on day -1 and is caught by the
  // check below; truncation towards zero would put it on day 0.
  auto days = std::chrono::floor<std::chrono::days>(now);
  if (days.time_since_epoch().count() < 0) {
    days = std::chrono::sys_days{};
  }
  std::chrono::year_month_day date{days};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

namespace {

// Lines with their terminators; a last piece without one counts when not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // The line break stays part of the piece, so joining the pieces again gives the input byte for
    // byte, including any carriage returns.
    std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// Letter case and outer white space do not matter, so "## [UNRELEASED]" matches. The line must end
// with the bracket: "## [Unreleased] - soon" is not taken as the heading.
bool is_unreleased_heading(std::string_view line) {
  std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.size() <= 3 || !trimmed.starts_with("## [") || !trimmed.ends_with(']')) {
    return false;
  }
  while (trimmed.starts_with("## [")) {
    trimmed.remove_prefix(4);
  }
  while (trimmed.ends_with(']')) {
    trimmed.remove_suffix(1);
  }
  return text::ascii_lower(trimmed) == "unreleased";
}

}  // namespace

std::optional<RolledChangelog> roll_changelog_text(std::string_view text, std::string_view version,
                                                   std::string_view date) {
  std::vector<std::string_view> lines = split_lines(text);
  std::size_t heading = 0;
  while (heading < lines.size() && !is_unreleased_heading(lines[heading])) {
    ++heading;
  }
  if (heading == lines.size()) {
    return std::nullopt;
  }
  // The section runs to the next "## [" line or the end of the text. This bound serves only the
  // emptiness test; the copying below runs through to the last line.
  std::size_t end = heading + 1;
  while (end < lines.size() && !text::trim_white_space(lines[end]).starts_with("## [")) {
    ++end;
  }
  RolledChangelog rolled;
  rolled.empty_section = true;
  for (std::size_t i = heading + 1; i < end; ++i) {
    std::string_view trimmed = text::trim_white_space(lines[i]);
    // Blank lines and "###" group headings are not entries, so a section holding only "### Added"
    // still counts as empty.
    if (!trimmed.empty() && !trimmed.starts_with("###")) {
      rolled.empty_section = false;
    }
  }
  for (std::size_t i = 0; i < heading; ++i) {
    rolled.text += lines[i];
  }
  // The old heading line is replaced by two new ones and what followed it is copied unchanged, so
  // its entries now sit under the version. With 1.2.0, "## [Unreleased]" followed by "- fix"
  // becomes an empty unreleased section, then the dated 1.2.0 heading, then "- fix".
  rolled.text += "## [Unreleased]\n\n";
  rolled.text += fmt::format("## [{}] - {}\n", version, date);
  for (std::size_t i = heading + 1; i < lines.size(); ++i) {
    rolled.text += lines[i];
  }
  return rolled;
}

Result<void> roll_changelog(const stdfs::path& root, const std::string& version) {
  stdfs::path path = root / "CHANGELOG.md";
  if (!regular_file_exists(path)) {
    return {};
  }
  Result<std::string> text = discover::read_text_file(path);
  if (!text) {
    return error::generic_io(std::move(text).error());
  }
  std::optional<RolledChangelog> rolled =
      roll_changelog_text(*text, version, utc_date_text(std::chrono::system_clock::now()));
  if (!rolled) {
    return {};
  }
  // Only a warning: the empty section is still rolled and the release goes on.
  if (rolled->empty_section) {
    warn("warning: CHANGELOG.md has no entries under [Unreleased]");
  }
  // Replaced whole: a full disk must not leave a truncated changelog. A
  // linked changelog keeps its link; the file it names is replaced.
  std::error_code ec;
  stdfs::path target = stdfs::canonical(path, ec);
  if (ec) {
    target = path;
  }
  if (Result<void> written = fs::atomic_write(target, rolled->text); !written) {
    return error::generic_io(std::move(written).error());
  }
  return {};
}

Result<int> run(const args::VersionArgs& args, const config::ProjectContext& context, bool json) {
  const stdfs::path& root = context.project_root;
  // The later commit takes whatever is staged, so starting from a clean tree keeps unrelated work
  // out of it. The porcelain output is empty only when git has nothing to report.
  KIVO_TRY(std::string status, git(root, {"status", "--porcelain"}, "git status --porcelain"));
  if (!text::trim_white_space(status).empty()) {
    return error::invalid_config("working tree must be clean before running `kivo version`");
  }
  // Before anything is written: a push refused after the commit and the tag
  // would leave a tag that makes the retry fail.
  std::string branch;
  if (args.push) {
    KIVO_TRY(branch, current_branch(root));
  }
  KIVO_TRY_VOID(check_package(root, args.force));

  KIVO_TRY(config::Config manifest, config::load_config(root));
  if (!manifest.package) {
    return error::invalid_config("kivo.toml must contain [package] with name and version");
  }
  if (text::trim_white_space(manifest.package->name).empty()) {
    return error::invalid_config("[package].name must not be empty");
  }
  KIVO_TRY_VOID(validate_project(context, args.force));

  const std::string current_text = manifest.package->version;
  KIVO_TRY(semver::Version current, parse_release_version(current_text, "[package].version"));
  KIVO_TRY(semver::Version next, bump_version(args.bump, current));
  // Only an explicit version can be equal here, since a keyword bump always changes a counter.
  if (next == current) {
    return error::invalid_config(
        fmt::format("new version `{}` matches current version `{}`", semver::to_string(next), current_text));
  }
  std::string version_text = semver::to_string(next);
  std::string tag = "v" + version_text;
  // Asked before the first write: left to `git tag`, a clash would only show up after the manifest
  // had been changed and committed.
  KIVO_TRY_VOID(ensure_tag_absent(root, tag));

  manifest.package->version = version_text;
  Diagnostics diagnostics;
  KIVO_TRY_VOID(config::save_config(root, manifest, diagnostics));
  for (const Diagnostic& diagnostic : diagnostics) {
    warn(diagnostic::display(diagnostic));
  }
  KIVO_TRY_VOID(roll_changelog(root, version_text));
  KIVO_TRY(std::string added, git(root, {"add", "kivo.toml"}, "git add kivo.toml"));
  // The changelog is optional, and `git add` fails for a path that does not exist. If it was not
  // rolled, adding the unchanged file stages nothing.
  if (regular_file_exists(root / "CHANGELOG.md")) {
    KIVO_TRY(added, git(root, {"add", "CHANGELOG.md"}, "git add CHANGELOG.md"));
  }
  KIVO_TRY(std::string committed, git(root, {"commit", "-m", tag}, "git commit -m " + tag));
  KIVO_TRY(std::string tagged, git(root, {"tag", "-a", tag, "-m", tag}, fmt::format("git tag -a {} -m {}", tag, tag)));
  if (args.push) {
    // The branch goes first, so when the tag push fails the release commit is already on `origin`.
    // The name is the one read before the commit was made.
    KIVO_TRY(std::string pushed, git(root, {"push", "origin", branch}, "git push origin " + branch));
    KIVO_TRY(pushed, git(root, {"push", "origin", tag}, "git push origin " + tag));
  }

  if (json) {
    using jsonio::Value;
    Value result = Value::object({{"ok", Value::boolean(true)},
                                  {"pushed", Value::boolean(args.push)},
                                  {"tag", Value::string(tag)},
                                  {"version", Value::string(version_text)}});
    KIVO_TRY_VOID(output::print_json(result, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  output::Sink::file(stdout).write(tag + "\n");
  return 0;
}

}  // namespace kivo::cli::version
