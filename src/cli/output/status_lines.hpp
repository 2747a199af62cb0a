#pragma once

#include "cli/output/console.hpp"
#include "diagnostic/diagnostic.hpp"

#include <string_view>

namespace kivo::cli::output {

// "  ✓ " in green, then `message` and "\n", on standard output.
void print_success(std::string_view message);
// "  ⚠ " in yellow, then `message` and "\n", on standard output.
void print_warning(std::string_view message);
// "  ✗ " in red, then `message` and "\n", on standard output.
void print_error_line(std::string_view message);
// One line "  {level}: {message}\n" per diagnostic, coloured by level, on
// standard error; a repeat of an earlier one is left out.
void print_diagnostics(const Diagnostics& diagnostics);

// The same, on a given stream.
void print_success(const ColorStream& out, std::string_view message);
void print_warning(const ColorStream& out, std::string_view message);
void print_error_line(const ColorStream& out, std::string_view message);
void print_diagnostics(const ColorStream& err, const Diagnostics& diagnostics);

inline constexpr std::string_view k_success_marker = "  \u2713 ";
inline constexpr std::string_view k_warning_marker = "  \u26a0 ";
inline constexpr std::string_view k_error_marker = "  \u2717 ";

}  // namespace kivo::cli::output
