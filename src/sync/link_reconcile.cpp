/*
 * Brings native agent files in step for the targets a link has just copied. Target names are first
 * narrowed to harnesses, then the same inputs as in a sync are gathered, and `sync_projections`
 * does the work, with a compile context and router only when emission is on. Findings from each
 * step gather in the caller's report.
 */
#include "sync/link_reconcile.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "config/targets.hpp"
#include "lock/record_outputs.hpp"
#include "sync/host_context.hpp"
#include "types/harness.hpp"

namespace kivo::sync {
namespace {

using types::TargetHarness;

// Names that map to no harness are skipped; order and repeats are kept.
std::vector<TargetHarness> harnesses_of(std::span<const std::string> targets) {
  std::vector<TargetHarness> out;
  for (const std::string& target : targets) {
    if (std::optional<TargetHarness> harness = types::harness_from_target_dir(target)) {
      out.push_back(*harness);
    }
  }
  return out;
}

}  // namespace

compiler::native_agents::NativeProjectionReport reconcile_linked_target(const NativeReconcileInput& input,
                                                                        compiler::LoweringReport& report) {
  const std::vector<TargetHarness> configured = harnesses_of(input.targets);
  if (configured.empty()) {
    return {};
  }
  // `configured` covers the project's whole target list, `linked` just those with a copy outcome.
  // With two harness targets and one just linked, they hold two entries and one. Both early
  // returns come before the store is read.
  std::vector<TargetHarness> linked;
  for (const types::TargetSyncOutcome& outcome : input.synced) {
    if (std::optional<TargetHarness> harness = types::harness_from_target_dir(outcome.target)) {
      linked.push_back(*harness);
    }
  }
  if (linked.empty()) {
    return {};
  }

  NativeStageInputs native = native_stage_inputs(
      NativeStageSource{input.project_context.project_root, input.project_context.halvoran_managed, input.targets,
                        input.config, input.local_config, input.effective, input.graph},
      harness::probe::ProbeRefreshMode::Auto, report.diagnostics, report.diagnostics);

  compiler::native_agents::NativeReconcileScope scope{
      native.emission, input.project_context.project_root, {}, input.lock, native.fanout, linked, false, input.force};
  if (!native.router) {
    return compiler::native_agents::sync_projections(scope, native.agents, native.overlays, nullptr, nullptr, report);
  }
  // A separate lock that also holds the fresh copies, which `input.lock` does not record yet. The
  // caller's lock stays unchanged; `link_target` records the same outcomes in it afterwards.
  const lock::LockFile with_copies = lock::with_target_outputs(input.lock, input.synced);
  compiler::native_agents::NativeCompileContext compile{
      input.project_context.project_root,    with_copies, configured, native.fanout, linked, input.force,
      ::kivo::target::CollisionAdvice::Link, false};
  return compiler::native_agents::sync_projections(scope, native.agents, native.overlays, &compile, &*native.router,
                                                   report);
}

}  // namespace kivo::sync
