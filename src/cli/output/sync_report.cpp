/*
 * Turns a finished sync report into either one JSON document or text for a terminal. Both forms
 * tally the applied actions through the same counting step, so their numbers agree. The JSON path
 * fills a plain record, converts it to a generic value and sorts its keys. The text path prints
 * the change lines, the totals, the diagnostics and perhaps an upgrade hint, or just the halt
 * block when recovery stopped. Change lines and totals go to the output stream; halts, diagnostics
 * and hints go to the error stream.
 */
#include "cli/output/sync_report.hpp"

#include "cli/output/json_output.hpp"
#include "cli/output/status_lines.hpp"
#include "error/command_hint.hpp"
#include "platform/env.hpp"
#include "resolve/engine_fallback_json.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

namespace kivo::cli::output {
namespace {

using jsonio::Value;
using sync::AppliedActionKind;

// The order of the inserts does not reach the output, because `sync_report_to_value` sorts the
// whole document once this object is part of it.
Value halt_value(const sync::SyncHalt& halt) {
  Value blockers = Value::array();
  for (const sync::SyncBlocker& blocker : halt.blockers) {
    Value object = Value::object();
    object.insert("package", Value::string(blocker.package));
    object.insert("version", Value::string(blocker.version));
    object.insert("hook_names", jsonio::string_array(blocker.hook_names));
    object.insert("guidance", Value::string(blocker.guidance));
    object.insert("suggested_command", Value::string(blocker.suggested_command));
    blockers.push_back(std::move(object));
  }
  Value object = Value::object();
  object.insert("persisted", jsonio::string_array(halt.persisted));
  object.insert("blockers", std::move(blockers));
  object.insert("next_step", Value::string(halt.next_step));
  return object;
}

void print_halt(const ColorStream& err, const sync::SyncHalt& halt, const Diagnostics& diagnostics) {
  err.write_colored(Color::Yellow, "  recovery halted before materialization\n");
  std::string text;
  for (const std::string& entry : halt.persisted) {
    text += fmt::format("  {}\n", entry);
  }
  for (const sync::SyncBlocker& blocker : halt.blockers) {
    text += fmt::format("  blocked by {}@{} (hooks: {})\n", blocker.package, blocker.version,
                        fmt::join(blocker.hook_names, ", "));
    text += fmt::format("  {}\n", blocker.guidance);
    text += fmt::format("  suggested: `{}`\n", blocker.suggested_command);
  }
  text += fmt::format("  {}\n", halt.next_step);
  // The diagnostics have to be added here because a halt returns before `print_summary`, which
  // prints them otherwise. Unlike there, they carry no colour by level.
  for (const Diagnostic& diagnostic : diagnostic::without_repeats(diagnostics)) {
    text += fmt::format("  {}\n", diagnostic::display(diagnostic));
  }
  err.write(text);
}

// The counts of the report; everything else of `record` is left alone.
void fill_counts(const sync::SyncReport& report, SyncReportJson& record) {
  // A failed target copy clears `ok` just as a halt does, so a false value does not imply that
  // `recovery_halt` is present.
  record.ok = !report.recovery_halt.has_value() && !sync::target_copy_failed(report);
  record.dry_run = report.dry_run;
  // These counters are raised from whatever the record holds, so it must start from its zero
  // defaults. Filling the same record twice would double them, while the native counts below are
  // simply overwritten.
  for (const sync::AppliedAction& action : report.applied) {
    switch (action.action) {
      case AppliedActionKind::Install:
        ++record.installed;
        break;
      case AppliedActionKind::Overwrite:
        ++record.updated;
        break;
      case AppliedActionKind::Remove:
        ++record.removed;
        break;
      case AppliedActionKind::Skip:
        ++record.skipped;
        break;
      case AppliedActionKind::KeepLocal:
        ++record.kept;
        break;
    }
  }
  record.native_emitted = report.native_emitted.size();
  record.native_removed = report.native_removed.size();
  for (const sync::TargetFileChange& file : report.target_files) {
    // Created and rewritten files both count as written. The conditional picks the field itself,
    // not a copy, so the increment lands in the record: one created, one rewritten and one removed
    // file give 2 written and 1 removed.
    ++(file.change == sync::TargetFileChangeKind::Removed ? record.target_files_removed : record.target_files_written);
  }
}

// One line of the totals, with its wording for a real run and for a dry run. Each wording needs
// exactly one `{}` for the count; it is passed through `fmt::runtime`, so a malformed one is not
// caught at compile time but throws while printing.
struct CountLine {
  std::uint64_t count;
  const char* normal;
  const char* dry_run;
};

// `counts` must come from `fill_counts` on the same `report`, since the change lines are read from
// the report and the totals from the record.
void print_summary(const ColorStream& out, const ColorStream& err, const sync::SyncReport& report,
                   const SyncReportJson& counts, UpgradeHint hint) {
  for (const sync::AppliedAction& action : report.applied) {
    switch (action.action) {
      case AppliedActionKind::Install:
        print_item_change(out, "+", Color::Green, action);
        break;
      case AppliedActionKind::Overwrite:
        print_item_change(out, "~", Color::Yellow, action);
        break;
      case AppliedActionKind::Remove:
        print_item_change(out, "-", Color::Red, action);
        break;
      // Neither gets a change line. Kept items still show up in the totals below, skipped ones do
      // not appear in the text at all.
      case AppliedActionKind::Skip:
      case AppliedActionKind::KeepLocal:
        break;
    }
  }
  for (const sync::NativeAgentPath& entry : report.native_removed) {
    print_native_change(out, "-", Color::Red, entry.target, entry.path);
  }
  for (const sync::NativeAgentPath& entry : report.native_emitted) {
    print_native_change(out, "+", Color::Green, entry.target, entry.path);
  }
  for (const sync::TargetFileChange& file : report.target_files) {
    print_target_file_change(out, file);
  }
  // Written even when no change line came before it, so the totals are set off by a line break in
  // either case.
  out.write("\n");

  // The spacing inside each wording lines the numbers up.
  const CountLine lines[] = {
      {counts.installed, "  installed   {} new items\n", "  would install {} new items\n"},
      {counts.updated, "  updated     {} items\n", "  would update  {} items\n"},
      {counts.removed, "  removed     {} orphans\n", "  would remove  {} orphans\n"},
      {counts.native_emitted, "  emitted     {} native agents\n", "  would emit   {} native agents\n"},
      {counts.native_removed, "  removed     {} native agents\n", "  would remove {} native agents\n"},
      {counts.target_files_written, "  wrote       {} target files\n", "  would write  {} target files\n"},
      {counts.target_files_removed, "  deleted     {} target files\n", "  would delete {} target files\n"},
      {counts.kept, "  kept        {} locally modified\n", "  kept        {} locally modified\n"},
  };
  // Set by any printed total, kept items included. With 5 skipped items and nothing else the run
  // is reported as up to date; with 3 kept items besides, just the "kept" line appears.
  bool changed = false;
  std::string text;
  for (const CountLine& line : lines) {
    if (line.count > 0) {
      changed = true;
      text += fmt::format(fmt::runtime(report.dry_run ? line.dry_run : line.normal), line.count);
    }
  }
  out.write(text);
  // A failed target copy is never "up to date"; its errors follow.
  if (!changed && !sync::target_copy_failed(report)) {
    out.write_colored(Color::Green, "  already up to date\n");
  }

  print_diagnostics(err, report.diagnostics);

  // The number is taken from `report` because `fill_counts` leaves `upgrades_available` at 0 in
  // `counts`. A dry run shows no hint even when upgrades exist.
  if (hint == UpgradeHint::Show && !report.dry_run && report.upgrades_available > 0) {
    const std::uint64_t count = report.upgrades_available;
    err.write_colored(Color::Cyan, fmt::format("  \u2139 {} {} available \u2014 run `{}` to update\n", count,
                                               count == 1 ? "upgrade" : "upgrades",
                                               config::command_hint("kivo upgrade")));
  }
}

}  // namespace

UpgradeHint sync_upgrade_hint(bool no_upgrade_hint_flag) {
  // The flag decides first, without a look at the environment. A variable that is unset or holds
  // another value, such as "0" or "true", leaves the hint on.
  if (no_upgrade_hint_flag) {
    return UpgradeHint::Suppress;
  }
  std::optional<std::string> value = platform::env::get("KIVO_NO_UPGRADE_HINT");
  if (value && text::trim_white_space(*value) == "1") {
    return UpgradeHint::Suppress;
  }
  return UpgradeHint::Show;
}

SyncReportJson make_sync_report_json(const sync::SyncReport& report) {
  SyncReportJson record;
  fill_counts(report, record);
  // Set apart from the other numbers because `fill_counts` does not touch it.
  record.upgrades_available = report.upgrades_available;
  for (const sync::TargetSyncOutcome& target : report.targets) {
    // The values follow the field order of `SyncTargetJson`. `synced` and `removed` have the same
    // type, so swapping them would still compile.
    record.targets.push_back(SyncTargetJson{target.target, target.synced, target.removed, target.errors});
  }
  record.diagnostics = diagnostic_records(report.diagnostics, Strict::No);
  record.engine_fallbacks = report.engine_fallbacks;
  record.recovery_halt = report.recovery_halt;
  return record;
}

// Empty lists are written as empty arrays, so the keys "targets", "diagnostics" and
// "engine_fallbacks" can be relied on by a reader of the document.
Value sync_report_to_value(const SyncReportJson& report) {
  Value targets = Value::array();
  for (const SyncTargetJson& target : report.targets) {
    targets.push_back(Value::object({{"name", Value::string(target.name)},
                                     {"synced", Value::unsigned_integer(target.synced)},
                                     {"removed", Value::unsigned_integer(target.removed)},
                                     {"errors", jsonio::string_array(target.errors)}}));
  }
  Value diagnostics = Value::array();
  for (const DiagnosticRecord& record : report.diagnostics) {
    // Same keys and omissions as the typed record, but sorted.
    diagnostics.push_back(record_json(record));
  }
  Value fallbacks = Value::array();
  for (const resolve::EngineFallbackReport& fallback : report.engine_fallbacks) {
    fallbacks.push_back(resolve::engine_fallback_value(fallback));
  }
  Value value = Value::object();
  value.insert("ok", Value::boolean(report.ok));
  value.insert("dry_run", Value::boolean(report.dry_run));
  value.insert("installed", Value::unsigned_integer(report.installed));
  value.insert("updated", Value::unsigned_integer(report.updated));
  value.insert("removed", Value::unsigned_integer(report.removed));
  value.insert("kept", Value::unsigned_integer(report.kept));
  value.insert("skipped", Value::unsigned_integer(report.skipped));
  value.insert("native_emitted", Value::unsigned_integer(report.native_emitted));
  value.insert("native_removed", Value::unsigned_integer(report.native_removed));
  value.insert("target_files_written", Value::unsigned_integer(report.target_files_written));
  value.insert("target_files_removed", Value::unsigned_integer(report.target_files_removed));
  value.insert("upgrades_available", Value::unsigned_integer(report.upgrades_available));
  value.insert("targets", std::move(targets));
  value.insert("diagnostics", std::move(diagnostics));
  value.insert("engine_fallbacks", std::move(fallbacks));
  if (report.recovery_halt) {
    value.insert("recovery_halt", halt_value(*report.recovery_halt));
  }
  // Sorting has to come last, on the finished tree: the diagnostic objects arrive with their keys
  // in field order, and the inserts above follow the record's order.
  return jsonio::sorted(std::move(value));
}

Value sync_report_json(const sync::SyncReport& report) { return sync_report_to_value(make_sync_report_json(report)); }

void print_item_change(const ColorStream& out, std::string_view marker, Color color,
                       const sync::AppliedAction& action) {
  // The marker is a write of its own so that the colour ends before the path.
  out.write_colored(color, fmt::format("  {} ", marker));
  out.write(fmt::format("{} ({})\n", action.dest_path, types::display_item_kind(action.kind)));
}

// Marker "+", target "t" and path "a/b.md" give "  + t/a/b.md (native agent)".
void print_native_change(const ColorStream& out, std::string_view marker, Color color, std::string_view target,
                         std::string_view path) {
  out.write_colored(color, fmt::format("  {} ", marker));
  out.write(fmt::format("{}/{} (native agent)\n", target, path));
}

void print_target_file_change(const ColorStream& out, const sync::TargetFileChange& file) {
  // Just the coloured marker depends on the kind of change; the text after it is shared.
  switch (file.change) {
    case sync::TargetFileChangeKind::Created:
      out.write_colored(Color::Green, "  + ");
      break;
    case sync::TargetFileChangeKind::Rewritten:
      out.write_colored(Color::Yellow, "  ~ ");
      break;
    case sync::TargetFileChangeKind::Removed:
      out.write_colored(Color::Red, "  - ");
      break;
  }
  out.write(fmt::format("{}/{} ({})\n", file.target, file.path, file.what));
}

Result<void> print_sync_report(const ColorStream& out, const ColorStream& err, const sync::SyncReport& report,
                               bool json, UpgradeHint hint) {
  // Tested before the halt, so in JSON mode a halt becomes part of the document and nothing goes
  // to `err`.
  if (json) {
    return write_json_line(out.sink(), sync_report_json(report), JsonLayout::Compact, jsonio::Keys::Sorted);
  }
  // The halt block replaces change lines, totals and hint. The result is still a success, so a
  // caller that must react to a halt has to look at the report itself.
  if (report.recovery_halt) {
    print_halt(err, *report.recovery_halt, report.diagnostics);
    return {};
  }
  // The text path reads its lists from `report` and needs the record for the counts alone, so the
  // other fields stay at their defaults.
  SyncReportJson counts;
  fill_counts(report, counts);
  print_summary(out, err, report, counts, hint);
  return {};
}

Result<void> print_sync_report(const sync::SyncReport& report, bool json, UpgradeHint hint) {
  // Read once, so both streams start from the same choice.
  const ColorChoice choice = color_choice_from_env();
  return print_sync_report(ColorStream(Sink::file(stdout), choice), ColorStream(Sink::file(stderr), choice), report,
                           json, hint);
}

}  // namespace kivo::cli::output
