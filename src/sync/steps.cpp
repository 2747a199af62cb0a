#include "sync/steps.hpp"

#include <utility>

#include "sync/recovery/recover.hpp"
#include "sync/resolve_step.hpp"

namespace kivo::sync {

SyncSteps::SyncSteps()
    : recover(recovery::recover), resolve_and_stage(sync::resolve_and_stage), run_stages(sync::run_stages) {}

Result<SyncReport> run_stages(const config::ProjectContext& /*context*/, PreparedSync&& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector) {
  PreparedSync state = std::move(prepared);
  return report_of_prepared(state, request, collector);
}

SyncReport report_of_prepared(PreparedSync& prepared, const SyncRequest& request, DiagnosticCollector& collector) {
  SyncReport report;
  report.diagnostics = compiler::report_halvoran_only_fields(collector.lowering);
  report.upserts = prepared.upserts;
  report.engine_fallbacks = std::move(collector.engine_fallbacks);
  collector.engine_fallbacks.clear();
  report.upgrades_available = prepared.upgrades_available;
  report.dry_run = request.options.diff;
  return report;
}

}  // namespace kivo::sync
