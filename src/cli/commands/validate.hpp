#pragma once

#include <cstdint>

#include "cli/args/maintenance_args.hpp"
#include "cli/output/console.hpp"
#include "config/project_context.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "sync/request.hpp"

namespace kivo::cli::validate {

// The dry run of a plain sync that a validation runs: nothing written, no
// upgrade hint, no requirement check skipped, nothing reported of the
// launch-time fields. `version`'s publish gate runs the same.
sync::SyncRequest dry_run_request();

// How a diagnostic list counts. With `strict`, warnings count as errors and
// no warning is left to count; infos never count.
struct Verdict {
  std::uint64_t error_count = 0;
  std::uint64_t warning_count = 0;
  bool clean() const { return error_count == 0; }
};
Verdict count(const Diagnostics& diagnostics, bool strict);

// The text report: one "  {label}[{code}]: {message}" line per diagnostic
// (" ({context})" before the line break when it has one) on `err`, without
// colour; then on `out` an empty line and the verdict. Returns the exit
// code: 0 clean, 1 not.
int print_text(const output::ColorStream& out, const output::ColorStream& err, const Diagnostics& diagnostics,
               bool strict);

// `kivo validate`: the dry run, with the project's minimum engine version
// checked in front of what it reports. A failing configuration load (other
// than a missing `kivo.toml`) or dry run is returned as the error, with
// nothing printed. Returns 0 when clean, else 1.
Result<int> run(const args::ValidateArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::validate
