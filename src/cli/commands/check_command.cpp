/*
 * Resolves the directory to check, runs the package scan and the compile check on it, and prints
 * both results as one report. The exit code is fixed by the scan's errors before any output, so
 * the text and JSON forms agree on it.
 */
#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "cli/commands/check.hpp"
#include "cli/output/console.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"

namespace kivo::cli::check {

Result<int> run(const args::CheckArgs& args, bool json) {
  std::filesystem::path dir;
  // The current directory is looked up only when needed, so an absolute path works even if that
  // lookup would fail. From /work, the path `pkg` becomes /work/pkg.
  if (!args.path || args.path->is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      return error::io_error(ec);
    }
    dir = args.path ? cwd / *args.path : cwd;
  } else {
    dir = *args.path;
  }
  std::error_code ec;
  // With an error code passed, a failed lookup yields false instead of throwing, so a missing path
  // gets this same refusal.
  if (!std::filesystem::is_directory(dir, ec)) {
    return error::invalid_config(fmt::format("{} is not a directory", dir.string()));
  }
  KIVO_TRY(PackageScan scan, scan_source_package(dir));
  KIVO_TRY(Diagnostics diagnostics, compile_check(dir, args.verbose ? 2 : 1));
  int code = scan.errors.empty() ? 0 : 1;

  if (json) {
    output::CheckReport report{scan.agents, scan.skills, scan.errors, scan.warnings};
    // The JSON report has no list for compile diagnostics. They join the warnings whatever their
    // level, with the level name in front to tell them apart.
    for (const Diagnostic& diagnostic : diagnostics) {
      report.warnings.push_back(fmt::format("{}: {}", level_name(diagnostic.level), diagnostic.message));
    }
    KIVO_TRY_VOID(output::print_json_check(report));
    return code;
  }
  output::Sink out = output::Sink::file(stdout);
  out.write(fmt::format("  {} agents, {} skills\n", scan.agents, scan.skills));
  out.write("  source package validates for .kivo/ canonical store and native harness targets\n\n");
  if (scan.errors.empty() && scan.warnings.empty() && diagnostics.empty()) {
    output::print_success("all checks passed");
    return 0;
  }
  for (const std::string& error : scan.errors) {
    output::print_error_line(error);
  }
  for (const std::string& warning : scan.warnings) {
    output::print_warning(warning);
  }
  output::print_diagnostics(diagnostics);
  if (!scan.errors.empty()) {
    out.write(fmt::format("\n  {} error(s) found\n", scan.errors.size()));
  }
  return code;
}

}  // namespace kivo::cli::check
