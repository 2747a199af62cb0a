/*
 * Removes a target through the sync engine and reports what went with it. The typed name is first
 * validated and then mapped to its harness name; that mapped name is used for the removal and in
 * all output, so messages may show a different spelling from the one typed.
 */
#include "cli/commands/unlink.hpp"

#include <fmt/format.h>

#include "cli/commands/link.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"

namespace kivo::cli::unlink {
namespace {

// Builds the JSON form of the outcome. Keys are sorted on printing, so the order here is free.
Result<void> print_result(std::string_view target, bool settings_updated, bool removed_dir,
                          std::uint64_t removed_outputs, const Diagnostics& diagnostics) {
  using jsonio::Value;
  Value document = Value::object({{"ok", Value::boolean(true)},
                                  {"target", Value::string(std::string(target))},
                                  {"settings_updated", Value::boolean(settings_updated)},
                                  {"removed_dir", Value::boolean(removed_dir)},
                                  {"removed_outputs", Value::unsigned_integer(removed_outputs)},
                                  {"diagnostics", output::diagnostic_records_value(diagnostics)}});
  return output::print_json(document, output::JsonLayout::Compact, jsonio::Keys::Sorted);
}

}  // namespace

Result<int> run(const args::UnlinkArgs& args, const config::ProjectContext& context, bool json) {
  // An invalid name returns its error here, before the engine is called.
  KIVO_TRY(std::string cleaned, link::validate_target_name(args.target));
  const std::string target = link::target_harness_name(cleaned).target;
  KIVO_TRY(sync::UnlinkOutcome outcome, sync::unlink_target(context, target));
  if (json) {
    KIVO_TRY_VOID(print_result(target, outcome.settings_updated, outcome.removed_dir, outcome.removed_outputs,
                               outcome.diagnostics));
    return 0;
  }
  // Naming a target that is not managed is no failure: text mode says so and still exits with 0.
  if (!outcome.managed) {
    output::stdout_stream().write(fmt::format("  `{}` is not a managed target; no changes made\n", target));
    return 0;
  }
  // Only a count of exactly 1 takes the singular: 0 gives `0 managed outputs`, 1 gives `1 managed
  // output`.
  output::print_success(fmt::format("unlinked `{}` (removed {} managed output{})", target, outcome.removed_outputs,
                                    outcome.removed_outputs == 1 ? "" : "s"));
  output::print_diagnostics(outcome.diagnostics);
  return 0;
}

}  // namespace kivo::cli::unlink
