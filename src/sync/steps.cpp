#include "sync/steps.hpp"

#include <utility>

#include "sync/apply.hpp"
#include "sync/divergence.hpp"
#include "sync/plan.hpp"
#include "sync/recovery/recover.hpp"
#include "sync/resolve_step.hpp"

namespace kivo::sync {

SyncSteps::SyncSteps()
    : recover(recovery::recover), resolve_and_stage(sync::resolve_and_stage), run_stages(sync::run_stages) {}

Result<SyncReport> run_stages(const config::ProjectContext& context, PreparedSync&& prepared,
                              const SyncRequest& request, DiagnosticCollector& collector) {
  std::vector<LocalItem> local_items = std::move(prepared.local_items);
  KIVO_TRY(SyncPlan planned, plan(context, std::move(prepared), std::move(local_items), request, collector.diagnostics()));
  KIVO_TRY(planned, check_disk_lock_divergence(context, std::move(planned), request.options, collector.diagnostics()));
  KIVO_TRY(CanonicalApplied done, apply_canonical(context.project_root, std::move(planned), request));
  SyncReport report = report_of_prepared(done.plan.prepared, request, collector);
  report.applied = std::move(done.applied);
  return report;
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
