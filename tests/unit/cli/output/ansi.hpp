#pragma once

#include <string>
#include <string_view>

#include "cli/output/console.hpp"

namespace kivo::cli::output::test {

// A coloured run as the printers write it: reset, colour, text, reset.
inline std::string green(std::string_view text) { return "\x1b[0m\x1b[32m" + std::string(text) + "\x1b[0m"; }
inline std::string yellow(std::string_view text) { return "\x1b[0m\x1b[33m" + std::string(text) + "\x1b[0m"; }
inline std::string red(std::string_view text) { return "\x1b[0m\x1b[31m" + std::string(text) + "\x1b[0m"; }
inline std::string cyan(std::string_view text) { return "\x1b[0m\x1b[36m" + std::string(text) + "\x1b[0m"; }
inline std::string white(std::string_view text) { return "\x1b[0m\x1b[37m" + std::string(text) + "\x1b[0m"; }

// A stream into `text`, coloured or not.
inline ColorStream colored_into(std::string& text) { return ColorStream(Sink::buffer(text), ColorChoice::Always); }
inline ColorStream plain_into(std::string& text) { return ColorStream(Sink::buffer(text), ColorChoice::Never); }

}  // namespace kivo::cli::output::test
