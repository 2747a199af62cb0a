/*
 * Turns the typed source and path into one override mutation, runs a sync with it, and maps the
 * report to output and an exit code. The path is converted to its stored form for the manifest,
 * while the success line shows it as typed.
 */
#include "cli/commands/override.hpp"

#include <fmt/format.h>

#include "cli/commands/sync_command.hpp"
#include "cli/output/status_lines.hpp"
#include "cli/output/sync_report.hpp"
#include "sync/execute.hpp"

namespace kivo::cli::override {

Result<int> run(const args::OverrideArgs& args, const config::ProjectContext& context, bool json) {
  sync::SyncRequest request;
  request.mutation = sync::ConfigMutation{
      sync::ConfigMutation::SetOverride{args.source, sync_command::as_stored_path(args.path, context.project_root)}};
  request.mode = sync::SyncMode::Remedy;
  request.verbosity = 0;
  KIVO_TRY(sync::SyncReport report, sync::execute(context, request));
  // A recovery halt withholds this line, leaving the report to tell the outcome.
  if (!json && !report.recovery_halt) {
    output::print_success(fmt::format("override `{}` \u2192 {}", args.source, args.path.string()));
  }
  KIVO_TRY_VOID(output::print_sync_report(report, json, output::UpgradeHint::Suppress));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::override
