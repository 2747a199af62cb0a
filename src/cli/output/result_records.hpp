#pragma once

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"
#include "resolve/engine_fallback.hpp"
#include "sync/report.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::cli::output {

// Typed records: their JSON keys come in field order; a `std::optional`
// field without a value is left out (no key, no null).

struct DiagnosticRecord {
  std::string level;  // "error", "warning" or "info"
  std::string code;
  std::string message;
  std::optional<std::string> context;
  std::optional<std::string> category;  // "compatibility", "lossiness" or "validation"

  bool operator==(const DiagnosticRecord&) const = default;
};

// One target of the sync report.
struct SyncTargetJson {
  std::string name;
  std::uint64_t synced = 0;
  std::uint64_t removed = 0;
  std::vector<std::string> errors;
};

// The sync report as its JSON document holds it. It is printed as a generic
// value, so its keys come out sorted.
struct SyncReportJson {
  bool ok = true;  // no recovery halt
  bool dry_run = false;
  std::uint64_t installed = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t kept = 0;
  std::uint64_t skipped = 0;
  std::uint64_t native_emitted = 0;
  std::uint64_t native_removed = 0;
  std::uint64_t target_files_written = 0;
  std::uint64_t target_files_removed = 0;
  std::uint64_t upgrades_available = 0;
  std::vector<SyncTargetJson> targets;
  std::vector<DiagnosticRecord> diagnostics;  // never escalated
  std::vector<resolve::EngineFallbackReport> engine_fallbacks;
  std::optional<sync::SyncHalt> recovery_halt;
};

struct WhyReport {
  std::string name;
  std::string kind;
  std::string source;
  std::string version;
  std::string dest_path;
  std::vector<std::string> required_by;
};

struct AdoptReport {
  bool ok = true;
  std::string kind;
  std::string name;
  std::string source_path;
  std::string dest_path;
  std::optional<SyncReportJson> sync;
};

struct CheckReport {
  std::uint64_t agents = 0;
  std::uint64_t skills = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

enum class ExportStatus : std::uint8_t { Complete, Failed };

struct ExportDependency {
  std::string name;
  std::optional<std::string> version;
  std::string origin;
};

struct ExportItem {
  std::string name;
  std::string kind;
  std::string source;
  std::string action;
};

struct ExportOutput {
  std::string item_name;
  std::string kind;
  std::string dest_path;
  std::string source;
};

struct ExportPlan {
  std::uint32_t schema_version = 1;
  ExportStatus status = ExportStatus::Complete;
  std::vector<ExportDependency> dependencies;
  std::vector<ExportItem> items;
  std::vector<ExportOutput> outputs;
  std::vector<DiagnosticRecord> diagnostics;
};

struct ValidateReport {
  bool clean = true;
  std::vector<DiagnosticRecord> diagnostics;
  std::uint64_t error_count = 0;
  std::uint64_t warning_count = 0;
};

// One row of the `list` table; `status` is "ok", "modified", "conflicted" or "missing".
struct ListRow {
  std::string source;
  std::string item;
  std::string kind;
  std::string version;
  std::string status;
};

struct OutdatedRow {
  std::string source;
  std::string locked;
  std::string constraint;
  std::string updateable;
  std::string latest;
};

// Records printed as generic values (keys sorted).

// One item of the `list` sections; `variants` is already joined by the caller.
struct ListItemJson {
  std::string name;
  std::string description;  // may be empty
  std::string kind;
  std::optional<std::string> variants;
};

struct SkillItemJson {
  std::string name;
  std::string description;
  std::string type;
  bool model_invocable = false;  // "model-invocable"
  std::string scope;
  std::string source_path;
};

// One record per diagnostic, in order, a repeat of an earlier one left out
// (`diagnostic::without_repeats`); the other forms below leave repeats out
// too. With `strict`, warnings are written with the level "error".
enum class Strict : std::uint8_t { No, Yes };
std::vector<DiagnosticRecord> diagnostic_records(const Diagnostics& diagnostics, Strict strict = Strict::No);

// The models commands' form: a generic array of objects with exactly "level",
// "code", "message" and "context" (null when absent); no category. Generic
// values come with their keys sorted.
jsonio::Value diagnostics_to_json(const Diagnostics& diagnostics);

// The form of the project commands' result documents (link, unlink): a
// generic array of `DiagnosticRecord` objects, keys sorted, "context" and
// "category" only when present.
jsonio::Value diagnostic_records_value(const Diagnostics& diagnostics);

// JSON values of the records above, keys in field order.
jsonio::Value record_json(const DiagnosticRecord& record);
jsonio::Value record_json(const WhyReport& report);
jsonio::Value record_json(const AdoptReport& report);
jsonio::Value record_json(const CheckReport& report);
jsonio::Value record_json(const ExportPlan& plan);
jsonio::Value record_json(const ValidateReport& report);
jsonio::Value record_json(const std::vector<ListRow>& rows);
jsonio::Value record_json(const std::vector<OutdatedRow>& rows);
// Generic values, keys sorted.
jsonio::Value to_value(const ListItemJson& item);
jsonio::Value to_value(const SkillItemJson& item);

// Each prints its record compactly followed by "\n" on standard output.
Result<void> print_json_why(const WhyReport& report);
Result<void> print_json_adopt(const AdoptReport& report);
Result<void> print_json_check(const CheckReport& report);
Result<void> print_json_export(const ExportPlan& plan);
Result<void> print_json_validate(const ValidateReport& report);
Result<void> print_json_outdated(const std::vector<OutdatedRow>& rows);

}  // namespace kivo::cli::output
