#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/args/link_args.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"

namespace kivo::cli::check {

// What the source package checks found: finished message texts (several
// lines joined by "\n", none at the end) in the order the checks ran, and
// the numbers of distinct agent and skill names.
struct PackageScan {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::uint64_t agents = 0;
  std::uint64_t skills = 0;
};

// Examines the source package at `package_dir` for what would trouble its
// consumers: engine requirements, every agent and skill, the `skills`
// folder, emptiness, then the skills the agents reference (resolving the
// package's own dependencies, which may fetch into the per-user source
// cache). Prints nothing and writes nothing in the package. Fails only when
// item discovery fails or an existing `skills` folder cannot be listed.
Result<PackageScan> scan_source_package(const std::filesystem::path& package_dir);

}  // namespace kivo::cli::check

namespace kivo::cli::check {

// Compiles the agents and skills of `dir` for every harness target its own
// `kivo.toml` configures (`kivo.local.toml` plays no part), in a staged copy
// inside a fresh folder of the system's temporary directory that is removed
// on every way out; nothing is written in `dir`. Returns the diagnostics of
// the compilation; error-level ones do not fail it. `verbosity` 0 leaves
// out the lossiness and launcher-only reports, 1 gives a one-line summary of
// the launcher-only fields, 2 one line per item and field.
Result<Diagnostics> compile_check(const std::filesystem::path& dir, std::uint8_t verbosity);

// `kivo check [PATH]`: the source package checks and the compile check of
// PATH (default: the current directory), printed as one report. Needs no
// project and writes nothing. Returns 1 when the package checks found an
// error, else 0; warnings and compile diagnostics of any level leave it 0.
Result<int> run(const args::CheckArgs& args, bool json);

}  // namespace kivo::cli::check
