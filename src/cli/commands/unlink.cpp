#include "cli/commands/unlink.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands/link.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"

namespace kivo::cli::unlink {
namespace {

Result<void> print_result(std::string_view target, bool settings_updated, bool removed_dir,
                          std::uint64_t removed_outputs, const Diagnostics& diagnostics) {
  nlohmann::json document = nlohmann::json::object();
  document["ok"] = true;
  document["target"] = target;
  document["settings_updated"] = settings_updated;
  document["removed_dir"] = removed_dir;
  document["removed_outputs"] = removed_outputs;
  document["diagnostics"] = output::diagnostic_records_value(diagnostics);
  return output::print_json(document);
}

}  // namespace

Result<int> run(const args::UnlinkArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::string cleaned, link::validate_target_name(args.target));
  const std::string target = link::target_harness_name(cleaned).target;
  KIVO_TRY(sync::UnlinkOutcome outcome, sync::unlink_target(context, target));
  if (json) {
    KIVO_TRY_VOID(print_result(target, outcome.settings_updated, outcome.removed_dir, outcome.removed_outputs,
                               outcome.diagnostics));
    return 0;
  }
  if (!outcome.managed) {
    output::stdout_stream().write(fmt::format("  `{}` is not a managed target; no changes made\n", target));
    return 0;
  }
  output::print_success(fmt::format("unlinked `{}` (removed {} managed output{})", target, outcome.removed_outputs,
                                    outcome.removed_outputs == 1 ? "" : "s"));
  output::print_diagnostics(outcome.diagnostics);
  return 0;
}

}  // namespace kivo::cli::unlink
