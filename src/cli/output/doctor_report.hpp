#pragma once

#include "cli/output/console.hpp"
#include "error/result.hpp"

#include <string>
#include <vector>

namespace kivo::cli::output {

// The `doctor` report on standard output: warnings, then errors, then their
// counts; "all checks passed" when both lists are empty. With `json` one
// object {"ok", "errors", "warnings"}. Fails only when the JSON document
// cannot be written.
Result<void> print_doctor_report(const std::vector<std::string>& errors, const std::vector<std::string>& warnings,
                                 bool json);
Result<void> print_doctor_report(const ColorStream& out, const std::vector<std::string>& errors,
                                 const std::vector<std::string>& warnings, bool json);

}  // namespace kivo::cli::output
