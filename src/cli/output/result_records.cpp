#include "cli/output/result_records.hpp"

#include "cli/output/json_output.hpp"
#include "cli/output/sync_report.hpp"

#include <nlohmann/json.hpp>

namespace kivo::cli::output {
namespace {

using nlohmann::ordered_json;

void put_optional(ordered_json& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object[key] = *value;
  }
}

ordered_json record_json(const ExportDependency& dependency) {
  ordered_json object = ordered_json::object();
  object["name"] = dependency.name;
  put_optional(object, "version", dependency.version);
  object["origin"] = dependency.origin;
  return object;
}

ordered_json record_json(const ExportItem& item) {
  ordered_json object = ordered_json::object();
  object["name"] = item.name;
  object["kind"] = item.kind;
  object["source"] = item.source;
  object["action"] = item.action;
  return object;
}

ordered_json record_json(const ExportOutput& output) {
  ordered_json object = ordered_json::object();
  object["item_name"] = output.item_name;
  object["kind"] = output.kind;
  object["dest_path"] = output.dest_path;
  object["source"] = output.source;
  return object;
}

ordered_json record_json(const ListRow& row) {
  ordered_json object = ordered_json::object();
  object["source"] = row.source;
  object["item"] = row.item;
  object["kind"] = row.kind;
  object["version"] = row.version;
  object["status"] = row.status;
  return object;
}

ordered_json record_json(const OutdatedRow& row) {
  ordered_json object = ordered_json::object();
  object["source"] = row.source;
  object["locked"] = row.locked;
  object["constraint"] = row.constraint;
  object["updateable"] = row.updateable;
  object["latest"] = row.latest;
  return object;
}

template <class T>
ordered_json record_array(const std::vector<T>& records) {
  ordered_json array = ordered_json::array();
  for (const T& record : records) {
    array.push_back(record_json(record));
  }
  return array;
}

const char* export_status_name(ExportStatus status) {
  return status == ExportStatus::Failed ? "failed" : "complete";
}

}  // namespace

std::vector<DiagnosticRecord> diagnostic_records(const Diagnostics& diagnostics, Strict strict) {
  std::vector<DiagnosticRecord> records;
  records.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostic::without_repeats(diagnostics)) {
    DiagnosticRecord record;
    record.level = strict == Strict::Yes && diagnostic.level == DiagnosticLevel::Warning
                       ? "error"
                       : diagnostic::level_name(diagnostic.level);
    record.code = diagnostic.code;
    record.message = diagnostic.message;
    record.context = diagnostic.context;
    if (diagnostic.category) {
      record.category = diagnostic::category_name(*diagnostic.category);
    }
    records.push_back(std::move(record));
  }
  return records;
}

nlohmann::json diagnostics_to_json(const Diagnostics& diagnostics) {
  nlohmann::json array = nlohmann::json::array();
  for (const Diagnostic& diagnostic : diagnostic::without_repeats(diagnostics)) {
    nlohmann::json object = nlohmann::json::object();
    object["level"] = diagnostic::level_name(diagnostic.level);
    object["code"] = diagnostic.code;
    object["message"] = diagnostic.message;
    object["context"] = diagnostic.context ? nlohmann::json(*diagnostic.context) : nlohmann::json(nullptr);
    array.push_back(std::move(object));
  }
  return array;
}

nlohmann::json diagnostic_records_value(const Diagnostics& diagnostics) {
  nlohmann::json array = nlohmann::json::array();
  for (const DiagnosticRecord& record : diagnostic_records(diagnostics, Strict::No)) {
    array.push_back(nlohmann::json(record_json(record)));
  }
  return array;
}

ordered_json record_json(const DiagnosticRecord& record) {
  ordered_json object = ordered_json::object();
  object["level"] = record.level;
  object["code"] = record.code;
  object["message"] = record.message;
  put_optional(object, "context", record.context);
  put_optional(object, "category", record.category);
  return object;
}

ordered_json record_json(const WhyReport& report) {
  ordered_json object = ordered_json::object();
  object["name"] = report.name;
  object["kind"] = report.kind;
  object["source"] = report.source;
  object["version"] = report.version;
  object["dest_path"] = report.dest_path;
  object["required_by"] = report.required_by;
  return object;
}

ordered_json record_json(const AdoptReport& report) {
  ordered_json object = ordered_json::object();
  object["ok"] = report.ok;
  object["kind"] = report.kind;
  object["name"] = report.name;
  object["source_path"] = report.source_path;
  object["dest_path"] = report.dest_path;
  if (report.sync) {
    // A generic value inside a typed record: its objects keep their sorted order.
    object["sync"] = ordered_json(sync_report_to_value(*report.sync));
  }
  return object;
}

ordered_json record_json(const CheckReport& report) {
  ordered_json object = ordered_json::object();
  object["agents"] = report.agents;
  object["skills"] = report.skills;
  object["errors"] = report.errors;
  object["warnings"] = report.warnings;
  return object;
}

ordered_json record_json(const ExportPlan& plan) {
  ordered_json object = ordered_json::object();
  object["schema_version"] = plan.schema_version;
  object["status"] = export_status_name(plan.status);
  object["dependencies"] = record_array(plan.dependencies);
  object["items"] = record_array(plan.items);
  object["outputs"] = record_array(plan.outputs);
  object["diagnostics"] = record_array(plan.diagnostics);
  return object;
}

ordered_json record_json(const ValidateReport& report) {
  ordered_json object = ordered_json::object();
  object["clean"] = report.clean;
  object["diagnostics"] = record_array(report.diagnostics);
  object["error_count"] = report.error_count;
  object["warning_count"] = report.warning_count;
  return object;
}

ordered_json record_json(const std::vector<ListRow>& rows) { return record_array(rows); }

ordered_json record_json(const std::vector<OutdatedRow>& rows) { return record_array(rows); }

nlohmann::json to_value(const ListItemJson& item) {
  nlohmann::json object = nlohmann::json::object();
  object["name"] = item.name;
  object["description"] = item.description;
  object["kind"] = item.kind;
  if (item.variants) {
    object["variants"] = *item.variants;
  }
  return object;
}

nlohmann::json to_value(const SkillItemJson& item) {
  nlohmann::json object = nlohmann::json::object();
  object["name"] = item.name;
  object["description"] = item.description;
  object["type"] = item.type;
  object["model-invocable"] = item.model_invocable;
  object["scope"] = item.scope;
  object["source_path"] = item.source_path;
  return object;
}

Result<void> print_json_why(const WhyReport& report) { return print_json(record_json(report)); }

Result<void> print_json_adopt(const AdoptReport& report) { return print_json(record_json(report)); }

Result<void> print_json_check(const CheckReport& report) { return print_json(record_json(report)); }

Result<void> print_json_export(const ExportPlan& plan) { return print_json(record_json(plan)); }

Result<void> print_json_validate(const ValidateReport& report) { return print_json(record_json(report)); }

Result<void> print_json_outdated(const std::vector<OutdatedRow>& rows) { return print_json(record_json(rows)); }

}  // namespace kivo::cli::output
