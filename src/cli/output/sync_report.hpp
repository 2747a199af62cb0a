#pragma once

#include "cli/output/console.hpp"
#include "cli/output/result_records.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"
#include "sync/report.hpp"

#include <cstdint>
#include <string_view>

namespace kivo::cli::output {

// Whether the sync report may end with the "upgrades available" hint. Only
// `sync` ever shows it.
enum class UpgradeHint : std::uint8_t { Show, Suppress };

// The choice of `sync`: suppressed by its `--no-upgrade-hint` flag or by
// `KIVO_NO_UPGRADE_HINT` equal to "1" once trimmed of white space.
UpgradeHint sync_upgrade_hint(bool no_upgrade_hint_flag);

// The report's JSON record, counts taken from the applied actions.
SyncReportJson make_sync_report_json(const sync::SyncReport& report);

// The generic value of the record ("recovery_halt" only with a halt), keys
// sorted at every depth.
jsonio::Value sync_report_to_value(const SyncReportJson& report);

// `sync_report_to_value(make_sync_report_json(report))`; `adopt` embeds it.
jsonio::Value sync_report_json(const sync::SyncReport& report);

// "  {marker} " in `color`, then "{dest_path} ({kind})\n".
void print_item_change(const ColorStream& out, std::string_view marker, Color color,
                       const sync::AppliedAction& action);

// "  {marker} " in `color`, then "{target}/{path} (native agent)\n".
void print_native_change(const ColorStream& out, std::string_view marker, Color color, std::string_view target,
                         std::string_view path);

// "  + ", "  ~ " or "  - " (created, rewritten, removed) in its colour, then
// "{target}/{path} ({what})\n".
void print_target_file_change(const ColorStream& out, const sync::TargetFileChange& file);

// With `json`, the report's value on standard output and nothing else.
// Otherwise the halt block on standard error, or the item lines and counts on
// standard output followed by the diagnostics and the upgrade hint on
// standard error. Fails only when the JSON document cannot be written.
Result<void> print_sync_report(const sync::SyncReport& report, bool json, UpgradeHint hint);
Result<void> print_sync_report(const ColorStream& out, const ColorStream& err, const sync::SyncReport& report,
                               bool json, UpgradeHint hint);

}  // namespace kivo::cli::output
