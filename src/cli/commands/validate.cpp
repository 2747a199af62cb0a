/*
 * Runs a sync as a dry run and turns its diagnostics into a verdict and an exit code. `run` builds
 * one list: the minimum version finding first, then the sync's own diagnostics, then repeats are
 * dropped. That list goes to `count` for the totals and to the JSON records or `print_text` for
 * display, with the same strict flag throughout, so labels and totals agree.
 */
#include "cli/commands/validate.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"
#include "config/engine_version.hpp"
#include "config/manifest_files.hpp"
#include "sync/execute.hpp"

namespace kivo::cli::validate {
namespace {

// Mirrors `count`: under strict a warning is totalled as an error, so it is labelled as one too.
// Other levels keep their own name in both modes.
const char* strict_label(DiagnosticLevel level, bool strict) {
  if (strict && level == DiagnosticLevel::Warning) {
    return "error";
  }
  return level_name(level);
}

}  // namespace

sync::SyncRequest dry_run_request() {
  sync::SyncRequest request;
  request.options.diff = true;
  request.mode = sync::SyncMode::Normal;
  request.verbosity = 0;
  return request;
}

Verdict count(const Diagnostics& diagnostics, bool strict) {
  Verdict verdict;
  for (const Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.level == DiagnosticLevel::Error) {
      ++verdict.error_count;
    } else if (diagnostic.level == DiagnosticLevel::Warning) {
      // The conditional picks which counter is incremented. One error and two warnings give 1 and
      // 2 normally, 3 and 0 under strict.
      ++(strict ? verdict.error_count : verdict.warning_count);
    }
  }
  return verdict;
}

int print_text(const output::ColorStream& out, const output::ColorStream& err, const Diagnostics& diagnostics,
               bool strict) {
  std::string lines;
  for (const Diagnostic& diagnostic : diagnostics) {
    lines += fmt::format("  {}[{}]: {}", strict_label(diagnostic.level, strict), diagnostic.code, diagnostic.message);
    if (diagnostic.context) {
      lines += fmt::format(" ({})", *diagnostic.context);
    }
    lines += "\n";
  }
  err.write(lines);
  out.write("\n");
  Verdict verdict = count(diagnostics, strict);
  if (verdict.clean()) {
    output::print_success(out, "validate: clean");
    return 0;
  }
  // Reached only with at least one error: warnings alone, without strict, have already printed as
  // clean and returned 0. Under strict the warning total is 0, so the suffix stays empty.
  std::string suffix = verdict.warning_count > 0 ? fmt::format(", {} warning(s)", verdict.warning_count) : "";
  output::print_error_line(out, fmt::format("validate: {} error(s){}", verdict.error_count, suffix));
  return 1;
}

Result<int> run(const args::ValidateArgs& args, const config::ProjectContext& context, bool json) {
  sync::SyncRequest request = dry_run_request();
  KIVO_TRY(std::optional<config::ProjectConfig> project, config::load_project_config_if_present(context.project_root));
  std::optional<std::string> min_version = project ? project->settings.min_kivo_version : std::nullopt;
  KIVO_TRY(sync::SyncReport report, sync::execute(context, request));

  Diagnostics diagnostics;
  // Added ahead of the sync's diagnostics. Without a project config, or without a minimum in it,
  // `min_version` is empty.
  if (std::optional<Diagnostic> too_old = config::check_min_version(config::k_kivo_version, min_version)) {
    diagnostics.push_back(std::move(*too_old));
  }
  diagnostics.insert(diagnostics.end(), report.diagnostics.begin(), report.diagnostics.end());
  // The counts are of what is shown.
  diagnostics = diagnostic::without_repeats(std::move(diagnostics));

  if (json) {
    Verdict verdict = count(diagnostics, args.strict);
    output::ValidateReport document{
        verdict.clean(), output::diagnostic_records(diagnostics, args.strict ? output::Strict::Yes : output::Strict::No),
        verdict.error_count, verdict.warning_count};
    KIVO_TRY_VOID(output::print_json_validate(document));
    return verdict.clean() ? 0 : 1;
  }
  // The diagnostic lines carry no colour whatever the environment says.
  output::ColorStream err(output::Sink::file(stderr), output::ColorChoice::Never);
  return print_text(output::stdout_stream(), err, diagnostics, args.strict);
}

}  // namespace kivo::cli::validate
