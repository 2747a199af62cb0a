/*
 * Prints marked status messages and diagnostic lists to colour-aware streams. The three marker
 * printers share one helper that colours just the marker, whereas diagnostics are coloured as
 * whole lines and gathered before a single write. The overloads without a stream forward to those
 * with one, using standard output for messages and standard error for diagnostics.
 */
#include "cli/output/status_lines.hpp"

#include <string>

namespace kivo::cli::output {
namespace {

void marker_line(const ColorStream& out, std::string_view marker, Color color, std::string_view message) {
  out.write_colored(color, marker);
  std::string line(message);
  // The line break joins the message so that both leave in one uncoloured write after the marker.
  line.push_back('\n');
  out.write(line);
}

Color level_color(DiagnosticLevel level) {
  switch (level) {
    case DiagnosticLevel::Error:
      return Color::Red;
    case DiagnosticLevel::Warning:
      return Color::Yellow;
    case DiagnosticLevel::Info:
      return Color::Cyan;
  }
  // Reached when no case above matched; such a level shows as an error.
  return Color::Red;
}

}  // namespace

void print_success(const ColorStream& out, std::string_view message) {
  marker_line(out, k_success_marker, Color::Green, message);
}

void print_warning(const ColorStream& out, std::string_view message) {
  marker_line(out, k_warning_marker, Color::Yellow, message);
}

void print_error_line(const ColorStream& out, std::string_view message) {
  marker_line(out, k_error_marker, Color::Red, message);
}

void print_diagnostics(const ColorStream& err, const Diagnostics& diagnostics) {
  // Gathered, then handed over at once: an unbuffered stream makes each
  // line a write of its own, and a large project gives hundreds of them.
  std::string text;
  // Takes over the colour choice of `err`, so that gathering the lines does not change whether
  // they are coloured.
  const ColorStream gathered(Sink::buffer(text), err.choice());
  for (const Diagnostic& diagnostic : diagnostic::without_repeats(diagnostics)) {
    gathered.write_colored(level_color(diagnostic.level), "  " + diagnostic::display(diagnostic) + "\n");
  }
  // Colouring is already part of `text`, so it goes straight to the sink.
  err.sink().write(text);
}

void print_success(std::string_view message) { print_success(stdout_stream(), message); }

void print_warning(std::string_view message) { print_warning(stdout_stream(), message); }

void print_error_line(std::string_view message) { print_error_line(stdout_stream(), message); }

void print_diagnostics(const Diagnostics& diagnostics) { print_diagnostics(stderr_stream(), diagnostics); }

}  // namespace kivo::cli::output
