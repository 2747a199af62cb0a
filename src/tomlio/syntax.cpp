#include "tomlio/syntax.hpp"

#include <fmt/format.h>

#include <cmath>

#include "text/notation.hpp"

namespace kivo::tomlio {

bool is_bare_key(std::string_view key) {
  if (key.empty()) {
    return false;
  }
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::string format_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : format_string(key); }

std::string format_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(byte));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string format_float(double number) {
  if (std::isnan(number)) {
    return "nan";
  }
  if (std::isinf(number)) {
    return number < 0 ? "-inf" : "inf";
  }
  return text::shortest_float(number);
}

std::size_t count_comment_lines(std::string_view text) {
  std::size_t lines = 0;
  std::size_t i = 0;
  auto at = [&](std::string_view token) { return text.substr(i, token.size()) == token; };
  while (i < text.size()) {
    char c = text[i];
    if (c == '#') {
      ++lines;
      std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
    } else if (c == '"' || c == '\'') {
      // Basic strings have escapes, literal strings none; either may span
      // lines when tripled.
      std::string_view quote = at(c == '"' ? "\"\"\"" : "'''") ? text.substr(i, 3) : text.substr(i, 1);
      i += quote.size();
      while (i < text.size() && !at(quote) && (quote.size() == 3 || text[i] != '\n')) {
        i += c == '"' && text[i] == '\\' ? 2 : 1;
      }
      i += quote.size();
      // A closing triple may take up to two more quotes as content.
      while (quote.size() == 3 && i < text.size() && text[i] == c) {
        ++i;
      }
    } else {
      ++i;
    }
  }
  return lines;
}

}  // namespace kivo::tomlio
