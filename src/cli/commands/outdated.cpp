/*
 * Compares the locked version of each git dependency in the manifest with the tags its remote
 * offers, and reports the result as a table or as JSON. The run loads the lock and the manifest,
 * opens the global cache, then asks the remote for each dependency in turn. A row tells the newest
 * tag the constraint admits apart from the newest tag overall; a remote without tags is compared
 * by commit instead. Finding newer versions does not change the exit code, which is 0 once the
 * report is written.
 */
#include "cli/commands/outdated.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/output/console.hpp"
#include "config/manifest_files.hpp"
#include "lock/load.hpp"
#include "resolve/constraint/version_constraint.hpp"
#include "semver/requirement.hpp"
#include "source/git.hpp"
#include "source/git_fetch.hpp"
#include "source/global_cache.hpp"

namespace kivo::cli::outdated {
namespace {

constexpr std::size_t k_commit_chars = 12;

// A commit shorter than the limit is returned whole, as substr stops at the end of the text.
std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, k_commit_chars)); }

// The last of the greatest: listings are sorted stably by ascending
// version, so among equal versions the one the remote listed last wins.
const source::RemoteTag* greatest(const std::vector<source::RemoteTag>& tags, const semver::VersionReq* requirement) {
  // Stays null when the list is empty or no tag meets the requirement. Otherwise it points into
  // tags, so it is valid only as long as that vector.
  const source::RemoteTag* best = nullptr;
  for (const source::RemoteTag& tag : tags) {
    if (requirement != nullptr && !semver::matches(*requirement, tag.version)) {
      continue;
    }
    if (best == nullptr || !(tag.version < best->version)) {
      best = &tag;
    }
  }
  return best;
}

// The dependency must have a url, which is dereferenced unchecked; run skips those without one. No
// value means the remote's tags could not be listed.
std::optional<output::OutdatedRow> row_for(const std::string& name, const config::InstallDep& dep,
                                           const lock::LockFile& lock) {
  const lock::LockedSource* locked = lock.dependencies.find(name);
  std::string locked_version = locked != nullptr && locked->version ? *locked->version : "-";
  std::string url = source::normalize_git_url(*dep.url);
  Result<std::vector<source::RemoteTag>> tags = source::git_list_remote_tags(url);
  if (!tags) {
    return std::nullopt;
  }
  // Without tags there is no version to compare, so the row shows commits. A HEAD lookup that
  // fails gives "-" and keeps the row, unlike a failed tag listing.
  if (tags->empty()) {
    std::string locked_commit = locked != nullptr && locked->commit ? short_commit(*locked->commit) : "-";
    Result<std::string> head = source::git_ls_remote_ref(url, "HEAD");
    std::string remote = head ? short_commit(*head) : "-";
    return output::OutdatedRow{name, locked_commit, "HEAD", remote, remote};
  }
  // Safe to dereference: the list is not empty here, and a null requirement filters nothing out.
  std::string latest = greatest(*tags, nullptr)->tag;
  resolve::constraint::VersionConstraint constraint =
      resolve::constraint::parse_version_constraint(dep.version ? std::optional<std::string_view>(*dep.version)
                                                                : std::optional<std::string_view>(""));
  std::string updateable;
  if (std::holds_alternative<resolve::constraint::VersionConstraint::Latest>(constraint.value)) {
    updateable = latest;
  } else if (const auto* semver = std::get_if<resolve::constraint::VersionConstraint::Semver>(&constraint.value)) {
    // With tags 1.2.0, 1.3.0 and 2.0.0 and a requirement that admits only 1.x, this gives 1.3.0
    // while latest is 2.0.0. If no tag is admitted, the locked version is shown.
    const source::RemoteTag* allowed = greatest(*tags, &semver->requirement);
    updateable = allowed != nullptr ? allowed->tag : locked_version;
  } else {
    // A constraint that is neither Latest nor a version requirement has no newer tag to move to,
    // so the locked version stands.
    updateable = locked_version;
  }
  return output::OutdatedRow{name, locked_version, dep.version.value_or("latest"), updateable, latest};
}

void append_padded(std::string& line, std::string_view text, std::size_t width) {
  line += text;
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping when the text is
  // wider than the column. For "abc" and width 6 it adds 3 spaces, then the 2 that separate
  // columns.
  line.append(width > text.size() ? width - text.size() : 0, ' ');
  line += "  ";
}

}  // namespace

std::string table_text(const std::vector<output::OutdatedRow>& rows) {
  if (rows.empty()) {
    return "  no git dependencies to check\n";
  }
  // The starting widths are the lengths of the headings, so a column is never narrower than its
  // title. Widths count bytes.
  std::size_t source_width = 6;
  std::size_t locked_width = 6;
  std::size_t constraint_width = 10;
  std::size_t updateable_width = 10;
  for (const output::OutdatedRow& row : rows) {
    source_width = std::max(source_width, row.source.size());
    locked_width = std::max(locked_width, row.locked.size());
    constraint_width = std::max(constraint_width, row.constraint.size());
    updateable_width = std::max(updateable_width, row.updateable.size());
  }
  // Reads the widths by reference, after the loop has settled them. The last column is not padded,
  // so lines carry no trailing spaces.
  auto line = [&](std::string_view source, std::string_view locked, std::string_view constraint,
                  std::string_view updateable, std::string_view latest) {
    std::string text;
    append_padded(text, source, source_width);
    append_padded(text, locked, locked_width);
    append_padded(text, constraint, constraint_width);
    append_padded(text, updateable, updateable_width);
    text += latest;
    text += '\n';
    return text;
  };
  std::string text = line("SOURCE", "LOCKED", "CONSTRAINT", "UPDATEABLE", "LATEST");
  for (const output::OutdatedRow& row : rows) {
    text += line(row.source, row.locked, row.constraint, row.updateable, row.latest);
  }
  return text;
}

Result<int> run(const args::OutdatedArgs& /*args*/, const config::ProjectContext& context, bool json) {
  KIVO_TRY(lock::LockFile lock, lock::load(context.project_root));
  KIVO_TRY(config::Config manifest, config::load_config(context.project_root));
  KIVO_TRY_VOID(source::open_global_cache());

  std::vector<output::OutdatedRow> rows;
  for (const auto& [name, dep] : manifest.dependencies) {
    if (!dep.url) {
      continue;
    }
    // A dependency whose tags cannot be listed is left out without a message, and the rest are
    // still checked.
    if (std::optional<output::OutdatedRow> row = row_for(name, dep, lock)) {
      rows.push_back(std::move(*row));
    }
  }
  if (json) {
    KIVO_TRY_VOID(output::print_json_outdated(rows));
    return 0;
  }
  output::Sink::file(stdout).write(table_text(rows));
  return 0;
}

}  // namespace kivo::cli::outdated
