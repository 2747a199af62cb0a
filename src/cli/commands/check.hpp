#pragma once

#include <cstdint>
#include <filesystem>

#include "cli/args/link_args.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "package_check/compile_check.hpp"
#include "package_check/source_package.hpp"

namespace kivo::cli::check {

// The package checks, under the command's name too.
using PackageScan = package_check::PackageScan;
inline Result<PackageScan> scan_source_package(const std::filesystem::path& package_dir) {
  return package_check::scan_source_package(package_dir);
}
inline Result<Diagnostics> compile_check(const std::filesystem::path& dir, std::uint8_t verbosity) {
  return package_check::compile_check(dir, verbosity);
}

// `kivo check [PATH]`: the source package checks and the compile check of
// PATH (default: the current directory), printed as one report. Needs no
// project and writes nothing. Returns 1 when the package checks found an
// error, else 0; warnings and compile diagnostics of any level leave it 0.
Result<int> run(const args::CheckArgs& args, bool json);

}  // namespace kivo::cli::check
