/*
 * Describes what a sync would do to the project and prints it as one JSON plan. `run` reads the
 * manifest, executes the sync with the dry-run request, and hands both results to `build_plan`.
 * That function turns a failed sync into part of the plan, so `run` returns an error value only
 * when printing fails.
 */
#include "cli/commands/export.hpp"

#include "cli/commands/validate.hpp"
#include "config/install_dep.hpp"
#include "config/manifest_files.hpp"
#include "sync/execute.hpp"
#include "types/item_kind.hpp"

namespace kivo::cli::export_cmd {
namespace {

// `Skip` and `KeepLocal` both leave the switch and come out as "skip", so a reader of the plan
// cannot tell them apart.
std::string export_action_name(sync::AppliedActionKind kind) {
  switch (kind) {
    case sync::AppliedActionKind::Install:
      return "install";
    case sync::AppliedActionKind::Overwrite:
      return "overwrite";
    case sync::AppliedActionKind::Remove:
      return "remove";
    case sync::AppliedActionKind::Skip:
    case sync::AppliedActionKind::KeepLocal:
      break;
  }
  return "skip";
}

void add_export_dependencies(output::ExportPlan& plan, const types::OrderedMap<config::InstallDep>& table) {
  for (const auto& [name, dep] : table) {
    plan.dependencies.push_back(output::ExportDependency{name, dep.version, std::string(config::locked_source_kind(dep))});
  }
}

}  // namespace

output::ExportPlan build_plan(const config::Config& manifest, const Result<sync::SyncReport>& report) {
  output::ExportPlan plan;
  // Added before the report is looked at, so a failed plan still lists the dependencies; its items
  // and outputs stay empty.
  add_export_dependencies(plan, manifest.dependencies);
  add_export_dependencies(plan, manifest.local_dependencies);
  if (!report) {
    plan.status = output::ExportStatus::Failed;
    output::DiagnosticRecord failure;
    failure.level = "error";
    failure.code = "pipeline-failed";
    failure.message = report.error().message();
    failure.category = "config";
    plan.diagnostics.push_back(std::move(failure));
    return plan;
  }
  plan.status = output::ExportStatus::Complete;
  for (const sync::AppliedAction& action : report->applied) {
    std::string kind(types::display_item_kind(action.kind));
    // Each applied action gives one item and one output, with the same name and source, so the two
    // lists run in step.
    plan.items.push_back(output::ExportItem{action.name, kind, action.source, export_action_name(action.action)});
    plan.outputs.push_back(output::ExportOutput{action.name, kind, action.dest_path, action.source});
  }
  plan.diagnostics = output::diagnostic_records(report->diagnostics);
  return plan;
}

Result<int> run(const args::ExportArgs& /*args*/, const config::ProjectContext& context) {
  // An unreadable manifest stands in as an empty one: the dry run meets the
  // same problem and reports it as the plan's failure.
  Result<config::Config> manifest = config::load_config(context.project_root);
  config::Config loaded = manifest ? std::move(manifest).value() : config::Config{};

  Result<sync::SyncReport> report = sync::execute(context, validate::dry_run_request());
  KIVO_TRY_VOID(output::print_json_export(build_plan(loaded, report)));
  return 0;
}

}  // namespace kivo::cli::export_cmd
