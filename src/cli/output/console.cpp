#include "cli/output/console.hpp"

#include "platform/env.hpp"
#include "source/parse/url.hpp"
#include "text/notation.hpp"

#include <tuple>

namespace kivo::cli::output {
namespace {

std::string_view sgr_foreground(Color color) {
  switch (color) {
    case Color::Green:
      return "\x1b[32m";
    case Color::Yellow:
      return "\x1b[33m";
    case Color::Red:
      return "\x1b[31m";
    case Color::Cyan:
      return "\x1b[36m";
    case Color::White:
      return "\x1b[37m";
  }
  return "\x1b[37m";
}

constexpr std::string_view k_reset = "\x1b[0m";

}  // namespace

void Sink::write(std::string_view raw) const {
  // Every message of every module passes here: a password that reached one
  // (a URL's, or a scheme-less "user:secret@host/...") is never printed.
  std::string text = source::parse::mask_url_password(raw);
  if (m_text != nullptr) {
    m_text->append(text);
    return;
  }
  if (m_file != nullptr && !text.empty()) {
    // A closed pipe or a full disk must not stop the command half-way; the
    // stream's error flag reports it when the command is done.
    std::ignore = std::fwrite(text.data(), 1, text.size(), m_file);
  }
}

ColorChoice color_choice_from_env() {
  if (platform::env::get("NO_COLOR").has_value()) {
    return ColorChoice::Never;
  }
  if (platform::env::equals("TERM", "dumb")) {
    return ColorChoice::Never;
  }
  return ColorChoice::Always;
}

void ColorStream::write(std::string_view text) const { m_sink.write(text::escape_controls(text)); }

void ColorStream::write_colored(Color color, std::string_view text) const {
  if (m_choice == ColorChoice::Never) {
    write(text);
    return;
  }
  std::string run;
  run.reserve(text.size() + 2 * k_reset.size() + 5);
  run.append(k_reset);
  run.append(sgr_foreground(color));
  run.append(text::escape_controls(text));
  run.append(k_reset);
  m_sink.write(run);
}

ColorStream stdout_stream() { return ColorStream(Sink::file(stdout), color_choice_from_env()); }

ColorStream stderr_stream() { return ColorStream(Sink::file(stderr), color_choice_from_env()); }

}  // namespace kivo::cli::output
