/*
 * Packs the named dependencies and the bump flag into an upgrade selection, runs one sync with it,
 * and prints any rewritten constraints ahead of the sync report.
 */
#include "cli/commands/upgrade.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "cli/commands/sync_command.hpp"
#include "cli/output/console.hpp"
#include "cli/output/sync_report.hpp"
#include "sync/execute.hpp"

namespace kivo::cli::upgrade {

// A missing version on either side reads as `latest`: going from none to `^2.0` gives `latest ->
// ^2.0`. No upserts give an empty string.
std::string bumped_text(const std::vector<sync::UpsertOutcome>& upserts) {
  std::string text;
  for (const sync::UpsertOutcome& outcome : upserts) {
    text += fmt::format("  bumped dependency `{}`: {} -> {}\n", outcome.name,
                        outcome.previous_version.value_or("latest"), outcome.version.value_or("latest"));
  }
  return text;
}

Result<int> run(const args::UpgradeArgs& args, const config::ProjectContext& context, bool json) {
  sync::SyncRequest request;
  sync::UpgradeSelection selection;
  selection.bump = args.bump;
  selection.names.insert(args.names.begin(), args.names.end());
  request.upgrade = std::move(selection);
  request.options.ignore_requires_kivo = args.ignore_requires_kivo;
  request.options.ignore_requires_halvoran = args.ignore_requires_halvoran;
  request.mode = sync::SyncMode::Remedy;
  request.verbosity = args.verbose ? 2 : 1;
  KIVO_TRY(sync::SyncReport report, sync::execute(context, request));
  // These lines come from the finished report, so a sync that returns an error prints none of
  // them.
  if (!json && args.bump) {
    output::stdout_stream().write(bumped_text(report.upserts));
  }
  KIVO_TRY_VOID(output::print_sync_report(report, json, output::UpgradeHint::Suppress));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::upgrade
