/*
 * Turns result records into JSON values, and diagnostics into records that can be converted the
 * same way. Two key orders exist side by side: the `record_json` overloads keep the order of their
 * `insert` calls, so reordering those lines changes the output, while the `to_value` overloads
 * pass their object through `jsonio::sorted`. Nested lists go through `record_array`, which picks
 * the overload for its element type. The `print_json_*` functions at the end convert a record and
 * print it in one step.
 */
#include "cli/output/result_records.hpp"

#include "cli/output/json_output.hpp"
#include "cli/output/sync_report.hpp"


namespace kivo::cli::output {
namespace {

using jsonio::Value;

// An absent value leaves the key out instead of writing null, while a present but empty string is
// still written as "".
void put_optional(Value& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object.insert(key, Value::string(*value));
  }
}

Value record_json(const ExportDependency& dependency) {
  Value object = Value::object();
  object.insert("name", Value::string(dependency.name));
  put_optional(object, "version", dependency.version);
  object.insert("origin", Value::string(dependency.origin));
  return object;
}

Value record_json(const ExportItem& item) {
  Value object = Value::object();
  object.insert("name", Value::string(item.name));
  object.insert("kind", Value::string(item.kind));
  object.insert("source", Value::string(item.source));
  object.insert("action", Value::string(item.action));
  return object;
}

Value record_json(const ExportOutput& output) {
  Value object = Value::object();
  object.insert("item_name", Value::string(output.item_name));
  object.insert("kind", Value::string(output.kind));
  object.insert("dest_path", Value::string(output.dest_path));
  object.insert("source", Value::string(output.source));
  return object;
}

Value record_json(const ListRow& row) {
  Value object = Value::object();
  object.insert("source", Value::string(row.source));
  object.insert("item", Value::string(row.item));
  object.insert("kind", Value::string(row.kind));
  object.insert("version", Value::string(row.version));
  object.insert("status", Value::string(row.status));
  return object;
}

Value record_json(const OutdatedRow& row) {
  Value object = Value::object();
  object.insert("source", Value::string(row.source));
  object.insert("locked", Value::string(row.locked));
  object.insert("constraint", Value::string(row.constraint));
  object.insert("updateable", Value::string(row.updateable));
  object.insert("latest", Value::string(row.latest));
  return object;
}

// Keeps the order of the records, and an empty list gives an empty array. A new element type needs
// a `record_json` overload of its own.
template <class T>
Value record_array(const std::vector<T>& records) {
  Value array = Value::array();
  for (const T& record : records) {
    array.push_back(record_json(record));
  }
  return array;
}

// Every status but `Failed` reads as "complete", so a status added to the enum would too until it
// is named here.
const char* export_status_name(ExportStatus status) {
  return status == ExportStatus::Failed ? "failed" : "complete";
}

}  // namespace

std::vector<DiagnosticRecord> diagnostic_records(const Diagnostics& diagnostics, Strict strict) {
  std::vector<DiagnosticRecord> records;
  // Sized by the list as it was passed in, before `without_repeats`.
  records.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostic::without_repeats(diagnostics)) {
    DiagnosticRecord record;
    // Strict mode changes only the level text, and only for warnings: a warning becomes "error",
    // while its code, message and category stay as they are.
    record.level = strict == Strict::Yes && diagnostic.level == DiagnosticLevel::Warning
                       ? "error"
                       : diagnostic::level_name(diagnostic.level);
    record.code = diagnostic.code;
    record.message = diagnostic.message;
    record.context = diagnostic.context;
    // Without a category the record's field stays unset, and `record_json` then omits the key.
    if (diagnostic.category) {
      record.category = diagnostic::category_name(*diagnostic.category);
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The keys are inserted in ascending order by hand, so a new one belongs at its alphabetical
// place. Unlike the record form, this one writes a missing context as null, carries no category
// and knows no strict mode.
Value diagnostics_to_json(const Diagnostics& diagnostics) {
  Value array = Value::array();
  for (const Diagnostic& diagnostic : diagnostic::without_repeats(diagnostics)) {
    Value object = Value::object();
    object.insert("code", Value::string(diagnostic.code));
    object.insert("context", jsonio::string_or_null(diagnostic.context));
    object.insert("level", Value::string(diagnostic::level_name(diagnostic.level)));
    object.insert("message", Value::string(diagnostic.message));
    array.push_back(std::move(object));
  }
  return array;
}

// Goes through the record form with `Strict::No`, so warnings keep their own level. Sorting moves
// the optional keys to the front: category, code, context, level, message.
Value diagnostic_records_value(const Diagnostics& diagnostics) {
  Value array = Value::array();
  for (const DiagnosticRecord& record : diagnostic_records(diagnostics, Strict::No)) {
    array.push_back(jsonio::sorted(record_json(record)));
  }
  return array;
}

// A record with neither context nor category has just three keys; readers must not expect the
// other two.
Value record_json(const DiagnosticRecord& record) {
  Value object = Value::object();
  object.insert("level", Value::string(record.level));
  object.insert("code", Value::string(record.code));
  object.insert("message", Value::string(record.message));
  put_optional(object, "context", record.context);
  put_optional(object, "category", record.category);
  return object;
}

Value record_json(const WhyReport& report) {
  Value object = Value::object();
  object.insert("name", Value::string(report.name));
  object.insert("kind", Value::string(report.kind));
  object.insert("source", Value::string(report.source));
  object.insert("version", Value::string(report.version));
  object.insert("dest_path", Value::string(report.dest_path));
  // Always present, as an empty array when nothing requires the item.
  object.insert("required_by", jsonio::string_array(report.required_by));
  return object;
}

Value record_json(const AdoptReport& report) {
  Value object = Value::object();
  object.insert("ok", Value::boolean(report.ok));
  object.insert("kind", Value::string(report.kind));
  object.insert("name", Value::string(report.name));
  object.insert("source_path", Value::string(report.source_path));
  object.insert("dest_path", Value::string(report.dest_path));
  // Without a sync report the key is missing altogether, not null.
  if (report.sync) {
    // A generic value inside a typed record: its objects keep their sorted order.
    object.insert("sync", sync_report_to_value(*report.sync));
  }
  return object;
}

Value record_json(const CheckReport& report) {
  Value object = Value::object();
  object.insert("agents", Value::unsigned_integer(report.agents));
  object.insert("skills", Value::unsigned_integer(report.skills));
  object.insert("errors", jsonio::string_array(report.errors));
  object.insert("warnings", jsonio::string_array(report.warnings));
  return object;
}

// Every key is written whatever the status, so a failed plan has the same shape as a complete one,
// with empty arrays where it holds nothing.
Value record_json(const ExportPlan& plan) {
  Value object = Value::object();
  object.insert("schema_version", Value::unsigned_integer(plan.schema_version));
  object.insert("status", Value::string(export_status_name(plan.status)));
  object.insert("dependencies", record_array(plan.dependencies));
  object.insert("items", record_array(plan.items));
  object.insert("outputs", record_array(plan.outputs));
  object.insert("diagnostics", record_array(plan.diagnostics));
  return object;
}

// `clean` and both counts are copied from the report, not worked out from `diagnostics`, so
// whoever fills the report must keep them in step.
Value record_json(const ValidateReport& report) {
  Value object = Value::object();
  object.insert("clean", Value::boolean(report.clean));
  object.insert("diagnostics", record_array(report.diagnostics));
  object.insert("error_count", Value::unsigned_integer(report.error_count));
  object.insert("warning_count", Value::unsigned_integer(report.warning_count));
  return object;
}

// The array itself is the whole document, with no object around it; no rows give an empty array.
Value record_json(const std::vector<ListRow>& rows) { return record_array(rows); }

Value record_json(const std::vector<OutdatedRow>& rows) { return record_array(rows); }

// After sorting, the keys read description, kind, name and, only when set, variants. The order of
// the inserts has no effect on the result.
Value to_value(const ListItemJson& item) {
  Value object = Value::object();
  object.insert("name", Value::string(item.name));
  object.insert("description", Value::string(item.description));
  object.insert("kind", Value::string(item.kind));
  if (item.variants) {
    object.insert("variants", Value::string(*item.variants));
  }
  return jsonio::sorted(std::move(object));
}

Value to_value(const SkillItemJson& item) {
  Value object = Value::object();
  object.insert("name", Value::string(item.name));
  object.insert("description", Value::string(item.description));
  object.insert("type", Value::string(item.type));
  // This key is spelled with a hyphen, unlike the field and unlike "source_path" below.
  object.insert("model-invocable", Value::boolean(item.model_invocable));
  object.insert("scope", Value::string(item.scope));
  object.insert("source_path", Value::string(item.source_path));
  return jsonio::sorted(std::move(object));
}

// This and the printers below rely on the defaults of `print_json`: compact layout, and keys as
// held, which is what preserves the insertion order chosen above.
Result<void> print_json_why(const WhyReport& report) { return print_json(record_json(report)); }

Result<void> print_json_adopt(const AdoptReport& report) { return print_json(record_json(report)); }

Result<void> print_json_check(const CheckReport& report) { return print_json(record_json(report)); }

Result<void> print_json_export(const ExportPlan& plan) { return print_json(record_json(plan)); }

Result<void> print_json_validate(const ValidateReport& report) { return print_json(record_json(report)); }

Result<void> print_json_outdated(const std::vector<OutdatedRow>& rows) { return print_json(record_json(rows)); }

}  // namespace kivo::cli::output
