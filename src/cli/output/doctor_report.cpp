/*
 * Prints the outcome of a check run, either as one JSON object or as coloured lines with a closing
 * count, to a given stream or to standard output.
 */
#include "cli/output/doctor_report.hpp"

#include "cli/output/json_output.hpp"
#include "cli/output/status_lines.hpp"

#include <fmt/format.h>

namespace kivo::cli::output {

Result<void> print_doctor_report(const ColorStream& out, const std::vector<std::string>& errors,
                                 const std::vector<std::string>& warnings, bool json) {
  if (json) {
    jsonio::Value object = jsonio::Value::object();
    // Warnings alone leave "ok" true; a single error makes it false.
    object.insert("ok", jsonio::Value::boolean(errors.empty()));
    object.insert("errors", jsonio::string_array(errors));
    object.insert("warnings", jsonio::string_array(warnings));
    return write_json_line(out.sink(), object);
  }
  if (errors.empty() && warnings.empty()) {
    out.write_colored(Color::Green, "  all checks passed\n");
    return {};
  }
  for (const std::string& warning : warnings) {
    print_warning(out, warning);
  }
  for (const std::string& error : errors) {
    print_error_line(out, error);
  }
  // The early return above ensures that at least one count follows this blank line. Two warnings
  // and no errors give "\n  2 warning(s)\n", with no line for the zero.
  std::string tail = "\n";
  if (!warnings.empty()) {
    tail += fmt::format("  {} warning(s)\n", warnings.size());
  }
  if (!errors.empty()) {
    tail += fmt::format("  {} error(s)\n", errors.size());
  }
  out.write(tail);
  return {};
}

Result<void> print_doctor_report(const std::vector<std::string>& errors, const std::vector<std::string>& warnings,
                                 bool json) {
  return print_doctor_report(stdout_stream(), errors, warnings, json);
}

}  // namespace kivo::cli::output
