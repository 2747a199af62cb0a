#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kivo::cli::output {

// Where a printer's bytes go: a C stream (the program's standard output and
// error) or a string (golden tests), which must outlive the sink. A failed
// write does not stop the command; it leaves the stream's error flag, which
// `cli::run` turns into the command's failure at the end. Passwords are
// masked as by `source::parse::mask_url_password`, so a printer writes a
// URL whole.
class Sink {
 public:
  static Sink file(std::FILE* stream) { return Sink(stream, nullptr); }
  static Sink buffer(std::string& text) { return Sink(nullptr, &text); }

  void write(std::string_view text) const;

 private:
  Sink(std::FILE* stream, std::string* text) : m_file(stream), m_text(text) {}

  std::FILE* m_file;
  std::string* m_text;
};

enum class Color : std::uint8_t { Green, Yellow, Red, Cyan, White };

enum class ColorChoice : std::uint8_t { Never, Always };

// No colour when `NO_COLOR` is set (even empty) or `TERM` is "dumb"; colour
// otherwise, whether or not the stream is a terminal. Read afresh each call.
ColorChoice color_choice_from_env();

// A sink opened with a colour choice, for text output. A coloured run is
// written as reset, foreground colour, the text, reset (ANSI SGR
// sequences). The text itself is written with `text::escape_controls`: only
// the stream's own colour sequences reach the terminal.
class ColorStream {
 public:
  ColorStream(Sink sink, ColorChoice choice) : m_sink(sink), m_choice(choice) {}

  void write(std::string_view text) const;
  void write_colored(Color color, std::string_view text) const;

  const Sink& sink() const { return m_sink; }
  ColorChoice choice() const { return m_choice; }

 private:
  Sink m_sink;
  ColorChoice m_choice;
};

// Standard output and standard error, with the colour decided now.
ColorStream stdout_stream();
ColorStream stderr_stream();

}  // namespace kivo::cli::output
