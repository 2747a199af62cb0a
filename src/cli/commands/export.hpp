#pragma once

#include "cli/args/maintenance_args.hpp"
#include "cli/output/result_records.hpp"
#include "config/project_context.hpp"
#include "config/project_manifest.hpp"
#include "error/result.hpp"
#include "sync/report.hpp"

// `export` is a keyword, hence the name of the namespace.
namespace kivo::cli::export_cmd {

// The plan of a dry run: `manifest`'s dependencies (`[dependencies]`, then
// `[local-dependencies]`), then the items and outputs of `report`, or of a
// failed pipeline when `report` holds the error.
output::ExportPlan build_plan(const config::Config& manifest, const Result<sync::SyncReport>& report);

// `kivo export`: the project's compile plan as one JSON document, whatever
// `--json` says, from a dry run of the whole sync. A failing pipeline is a
// plan with status "failed", not an error. Always returns 0.
Result<int> run(const args::ExportArgs& args, const config::ProjectContext& context);

}  // namespace kivo::cli::export_cmd
