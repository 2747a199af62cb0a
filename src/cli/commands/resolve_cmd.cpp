/*
 * Runs the conflict check over the project or one file, then prints what it found. The outcome's
 * two lists drive everything: the exit code, the JSON fields and the text lines.
 */
#include "cli/commands/resolve_cmd.hpp"

#include <string>

#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/status_lines.hpp"
#include "sync/resolve_managed.hpp"

namespace kivo::cli::resolve_cmd {

Result<int> run(const args::ResolveArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(sync::ResolveOutcome outcome, sync::resolve_managed(context.project_root, args.file));
  // Settled before the output branches, so that text and JSON runs give the same code.
  const int code = outcome.still_conflicted.empty() ? 0 : 1;
  if (json) {
    jsonio::Value object = jsonio::Value::object({{"resolved", jsonio::string_array(outcome.resolved)},
                                                  {"still_conflicted", jsonio::string_array(outcome.still_conflicted)}});
    KIVO_TRY_VOID(output::print_json(object));
    return code;
  }
  for (const std::string& path : outcome.resolved) {
    output::print_success("resolved " + path);
  }
  std::string conflicted;
  for (const std::string& path : outcome.still_conflicted) {
    conflicted += "  ! " + path + " still has conflict markers\n";
  }
  output::stderr_stream().write(conflicted);
  // Both lists must be empty: a single file with markers left gives only its own line and code 1.
  if (outcome.resolved.empty() && outcome.still_conflicted.empty()) {
    output::stdout_stream().write("  no conflicts to resolve\n");
  }
  return code;
}

}  // namespace kivo::cli::resolve_cmd
