/*
 * Moves a skill directory or agent file that the user placed in a target into `.kivo-src`, then
 * syncs. `run` finds the target that holds the item, makes sure the lock does not list it yet, and
 * lets `classify_item` build a plan; up to that point nothing on disk has changed. A trial sync
 * comes before the move and the real sync after it. If the real sync returns an error,
 * `restore_item` moves the content back.
 */
#include "cli/commands/adopt.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/commands/validate.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"
#include "cli/output/sync_report.hpp"
#include "config/manifest_files.hpp"
#include "lock/load.hpp"
#include "paths/containment.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/replace.hpp"
#include "sync/execute.hpp"
#include "text/unicode.hpp"
#include "types/dest_path.hpp"
#include "types/path_text.hpp"

namespace kivo::cli::adopt {
namespace {

namespace stdfs = std::filesystem;
using platform::fs::EntryKind;

AppError refused(std::string message) { return AppError::InvalidRequest{std::move(message)}; }

// The components of `path` below `base`, none when `base` is not a leading
// run of them. Empty components (a trailing separator) are not counted.
std::optional<stdfs::path> below(const stdfs::path& base, const stdfs::path& path) {
  // Compared part by part, not as text, so `/p/.claude-old/x` is not below `/p/.claude`. The
  // comparison is purely lexical: links and ".." are not resolved, which is why `find_target`
  // passes canonical paths. Equal paths give an empty path, not none.
  std::vector<stdfs::path> base_parts;
  for (const stdfs::path& part : base) {
    if (!part.empty()) {
      base_parts.push_back(part);
    }
  }
  std::size_t matched = 0;
  stdfs::path rest;
  for (const stdfs::path& part : path) {
    if (part.empty()) {
      continue;
    }
    if (matched < base_parts.size()) {
      if (part != base_parts[matched]) {
        return std::nullopt;
      }
      ++matched;
    } else {
      rest /= part;
    }
  }
  // `path` ended before `base` did, so it lies above it.
  if (matched < base_parts.size()) {
    return std::nullopt;
  }
  return rest;
}

// A name that can stand as a file name of its own in `.kivo-src`.
bool usable_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && text::is_valid_utf8(name);
}

// `path` without trailing separators: the metadata of "link/" would be
// that of the directory the link names, and a link must be seen as one.
stdfs::path without_trailing_separators(stdfs::path path) {
  // The second condition stops at a root such as "/", which has no file name and is its own
  // parent; without it the loop would never end.
  while (!path.has_filename() && path.has_relative_path()) {
    path = path.parent_path();
  }
  return path;
}

// The two parts together are what `run` looks up in the lock, after turning `inside` into slash
// text.
struct TargetMatch {
  std::string target;  // as listed in `kivo.toml`
  stdfs::path inside;  // the item's path below the target
};

// The first match in the configured order wins. Each target is made canonical because the item is:
// a target directory that is itself a link would otherwise never match.
std::optional<TargetMatch> find_target(const stdfs::path& root, const std::vector<std::string>& targets,
                                       const stdfs::path& canonical_item) {
  for (const std::string& target : targets) {
    std::error_code ec;
    stdfs::path dir = stdfs::canonical(root / target, ec);
    // A target that cannot be resolved, for instance because it was not created yet, cannot hold
    // the item, so the search goes on.
    if (ec) {
      continue;
    }
    if (std::optional<stdfs::path> inside = below(dir, canonical_item)) {
      return TargetMatch{target, std::move(*inside)};
    }
  }
  return std::nullopt;
}

Result<int> print_adopted(const AdoptPlan& plan, const sync::SyncReport& report, bool json) {
  // The item is adopted either way; a failed target copy is still the
  // command's failure.
  bool failed = sync::target_copy_failed(report);
  std::string_view kind = types::display_item_kind(plan.kind);
  if (json) {
    // The sync report is nested in the adopt report so that the output stays a single document;
    // `ok` follows the target copies, as the exit code does.
    output::AdoptReport document{!failed, std::string(kind), plan.name, plan.source_display, plan.dest_display,
                                 output::make_sync_report_json(report)};
    KIVO_TRY_VOID(output::print_json_adopt(document));
    return failed ? 1 : 0;
  }
  output::print_success(
      fmt::format("adopted {} `{}`: {} -> {}", kind, plan.name, plan.source_display, plan.dest_display));
  KIVO_TRY_VOID(output::print_sync_report(report, false, output::UpgradeHint::Suppress));
  return failed ? 1 : 0;
}

}  // namespace

// Below the root the short form is shown, so `/p/.claude/agents/a.md` in `/p` becomes
// `.claude/agents/a.md`; anything else is shown whole.
std::string relative_display(const stdfs::path& root, const stdfs::path& path) {
  std::optional<stdfs::path> inside = below(root, path);
  return inside ? inside->string() : path.string();
}

// Only looks and plans, so the dry run can share it. The checks on the destination belong here as
// well: they have to be over before `move_item` creates directories.
Result<AdoptPlan> classify_item(const stdfs::path& project_root, const stdfs::path& item, const std::string& display) {
  std::error_code ec;
  platform::fs::EntryStat stat = platform::fs::lstat_entry(item, ec);
  if (ec) {
    return error::io_error(ec);
  }
  // A missing entry comes back as a kind without an error code, so the usual "no such file" error
  // is made here.
  if (stat.kind == EntryKind::missing) {
    return error::io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // Links, and what is neither a file nor a directory (a FIFO would hang
  // the sync that reads it), are no items.
  if (stat.kind == EntryKind::link || stat.kind == EntryKind::other) {
    return refused(fmt::format("{} is not a valid item (expected a skill directory or agent markdown file)", display));
  }

  AdoptPlan plan;
  stdfs::path local_root = project_root / ".kivo-src";
  if (stat.kind == EntryKind::directory) {
    std::error_code skill_ec;
    // The call fills `skill_ec` before the right side of `||` reads it. A failed look counts as a
    // missing SKILL.md.
    if (platform::fs::stat_entry(item / "SKILL.md", skill_ec).kind != EntryKind::regular || skill_ec) {
      return refused(
          fmt::format("{} is not a valid skill directory (expected a directory containing SKILL.md)", display));
    }
    plan.name = platform::fs::final_name(item);
    if (!usable_name(plan.name)) {
      return refused(fmt::format("could not derive skill name from {}", display));
    }
    plan.dest = local_root / "skills" / plan.name;
    plan.kind = types::ItemKind::Skill;
  } else {
    stdfs::path file = without_trailing_separators(item);
    // The file must lie directly in a folder named `agents`: `agents/team/a.md` is refused because
    // its parent is `team`. A file named just ".md" has no extension in `std::filesystem` terms
    // and is refused too.
    if (file.extension() != ".md" || file.parent_path().filename() != "agents") {
      return refused(fmt::format("{} is not a valid agent file (expected a .md file inside agents/)", display));
    }
    // Only the last extension is dropped, so `a.b.md` gives the name `a.b` and keeps its file name
    // at the destination.
    plan.name = file.stem().string();
    if (!usable_name(plan.name)) {
      return refused(fmt::format("could not derive agent name from {}", display));
    }
    plan.dest = local_root / "agents" / (plan.name + ".md");
    plan.kind = types::ItemKind::Agent;
  }
  plan.dest_display = relative_display(project_root, plan.dest);
  // `move_item` will create directories and rename along this path, so a way out of the project
  // must be found while nothing has been touched.
  if (std::optional<paths::Escape> escape = paths::find_escape(project_root, local_root, plan.dest)) {
    return refused(escape->message(plan.dest_display));
  }
  // Gives a clear message and covers the dry run. It cannot rule out that something appears later;
  // for that, `move_item` renames without replacing.
  if (platform::fs::exists_here(plan.dest)) {
    return refused(fmt::format("{} already exists; refusing to overwrite local source content", plan.dest_display));
  }
  plan.source = item;
  plan.source_display = display;
  return plan;
}

Result<int> print_dry_run(const AdoptPlan& plan, bool json) {
  std::string_view kind = types::display_item_kind(plan.kind);
  if (json) {
    using jsonio::Value;
    // `sync` is null because no sync has run.
    Value document = Value::object({{"dest_path", Value::string(plan.dest_display)},
                                    {"dry_run", Value::boolean(true)},
                                    {"kind", Value::string(std::string(kind))},
                                    {"name", Value::string(plan.name)},
                                    {"ok", Value::boolean(true)},
                                    {"source_path", Value::string(plan.source_display)},
                                    {"sync", Value::null()}});
    KIVO_TRY_VOID(output::print_json(document, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  // Plain, but a name never drives the terminal.
  output::ColorStream out(output::Sink::file(stdout), output::ColorChoice::Never);
  out.write(fmt::format("  would adopt {} `{}`: {} -> {}\n", kind, plan.name, plan.source_display, plan.dest_display));
  return 0;
}

// Moves by a single rename, so a skill directory goes over whole or not at all. Directories
// created for the destination stay behind if the rename fails.
Result<void> move_item(const stdfs::path& source, const stdfs::path& dest) {
  std::error_code ec;
  stdfs::create_directories(dest.parent_path(), ec);
  if (ec) {
    return error::io_error(ec);
  }
  if (std::error_code moved = platform::fs::rename_no_replace(source, dest)) {
    // A rename cannot cross file systems. No copy is tried instead, so the source is left as it
    // was.
    if (moved == std::errc::cross_device_link) {
      return refused(fmt::format(
          "cannot adopt {} across filesystems in MVP; move it onto the same filesystem as the repo first",
          source.string()));
    }
    return error::io_error(moved);
  }
  return {};
}

// Undoes `move_item` after a failed sync. The sync may have put something at the old path by then,
// and that is never overwritten; on every failure here the content stays at `dest`.
Result<void> restore_item(const stdfs::path& dest, const stdfs::path& former) {
  if (platform::fs::exists_here(former)) {
    return refused(fmt::format("refusing to overwrite content created at original path `{}`", former.string()));
  }
  std::error_code ec;
  // The old parent may be gone by now, and the rename needs it.
  stdfs::create_directories(former.parent_path(), ec);
  if (ec) {
    return error::io_error(ec);
  }
  // Not over anything that appeared since the check above.
  if (std::error_code moved = platform::fs::rename_no_replace(dest, former)) {
    return error::io_error(moved);
  }
  return {};
}

Result<int> run(const args::AdoptArgs& args, const config::ProjectContext& context, bool json) {
  const stdfs::path& root = context.project_root;
  KIVO_TRY(config::Config manifest, config::load_config(root));
  KIVO_TRY(lock::LockFile lock, lock::load(root));

  stdfs::path item = args.path;
  // A relative path counts from the current directory, not from the project root, which may be
  // somewhere else.
  if (item.is_relative()) {
    std::error_code ec;
    stdfs::path cwd = stdfs::current_path(ec);
    if (ec) {
      return error::io_error(ec);
    }
    item = cwd / item;
  }
  item = without_trailing_separators(std::move(item));
  std::string display = relative_display(root, item);

  std::error_code ec;
  // An error while looking is reported as "not found" too; `ec` is read only after the call has
  // set it.
  if (platform::fs::lstat_entry(item, ec).kind == EntryKind::missing || ec) {
    return refused(fmt::format("path not found: {}", display));
  }
  // Used only to find the target. `classify_item` gets `item` itself, because the canonical path
  // would hide that the item is a link.
  stdfs::path canonical_item = stdfs::canonical(item, ec);
  if (ec) {
    return error::io_error(ec);
  }

  std::optional<TargetMatch> match = find_target(root, config::effective_targets(manifest.settings), canonical_item);
  if (!match) {
    return refused(fmt::format("{} is not inside a managed target directory", display));
  }
  // For `/p/.claude/agents/a.md` and the target `.claude` this is `agents/a.md`, in the slash form
  // that `DestPath` and the lock lookup take.
  std::string inside_text = types::to_slash_text(match->inside);
  auto dest_path = types::DestPath::create(inside_text);
  if (!dest_path) {
    return refused(fmt::format("{} resolves to invalid managed target item `{}`: {}", display, inside_text,
                               dest_path.error().message()));
  }
  // Asks for this target and path as a pair, so the same item path managed in another target does
  // not block the adoption.
  if (lock.has_output(match->target, dest_path->str())) {
    return refused(fmt::format("{} is already managed by Kivo (target `{}` item `{}`)", display, match->target,
                               match->inside.string()));
  }

  KIVO_TRY(AdoptPlan plan, classify_item(root, item, display));
  // Ends after the checks on the item but before the trial sync, so the answer speaks of the move
  // alone.
  if (args.dry_run) {
    return print_dry_run(plan, json);
  }

  // Whatever would stop the sync stops it before anything moves.
  if (Result<sync::SyncReport> preflight = sync::execute(context, validate::dry_run_request()); !preflight) {
    return std::move(preflight).error();
  }
  // A failure here needs no undo, since the item has not left its place.
  KIVO_TRY_VOID(move_item(plan.source, plan.dest));
  Result<sync::SyncReport> report = sync::execute(context, sync::SyncRequest{});
  // Only an error brings the item back. A report with failed target copies is still a report: the
  // item stays adopted and `print_adopted` returns 1.
  if (!report) {
    AppError failure = std::move(report).error();
    // If the way back fails as well, the message carries both errors and the path where the
    // content now lies, as the user has to finish by hand.
    if (Result<void> restored = restore_item(plan.dest, plan.source); !restored) {
      return refused(fmt::format("adoption sync failed ({}); restoring `{}` also failed ({}); your content remains at `{}`",
                                 failure.message(), plan.source.string(), restored.error().message(),
                                 plan.dest.string()));
    }
    return failure;
  }
  return print_adopted(plan, *report, json);
}

}  // namespace kivo::cli::adopt
