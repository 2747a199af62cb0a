/*
 * Writes keys, strings and floats as TOML text, and counts comment lines in existing text. Keys
 * and strings share one escaping routine, since a key that cannot stand bare is written as a basic
 * string. The counter builds no values; it tracks quotes only to tell a '#' in a string from one
 * that opens a comment.
 */
#include "tomlio/syntax.hpp"


#include <array>
#include <cmath>

#include "text/notation.hpp"

namespace kivo::tomlio {

bool is_bare_key(std::string_view key) {
  // An empty key has to be quoted, so it is not bare.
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

std::string format_key(std::string_view key) {
  std::string out;
  append_key(out, key);
  return out;
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    append_string(out, key);
  }
}

std::string format_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

namespace {

// The bytes a basic string writes escaped: controls, DEL, '"' and '\\'.
constexpr std::array<bool, 256> k_escaped = [] {
  std::array<bool, 256> escaped{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) {
    escaped[byte] = true;
  }
  escaped[0x7F] = true;
  escaped['"'] = true;
  escaped['\\'] = true;
  return escaped;
}();

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Runs of bytes that need no escape are copied whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since a negative char would index outside the table. Bytes from 0x80 up are not in
    // it, so UTF-8 text passes through unchanged.
    auto byte = static_cast<unsigned char>(text[i]);
    if (!k_escaped[byte]) {
      continue;
    }
    // For a, tab, b this flushes "a" and moves `plain` to 2; the append after the loop writes "b".
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (byte) {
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
      default: {
        constexpr std::string_view k_hex = "0123456789ABCDEF";
        out += "\\u00";
        out += k_hex[byte >> 4];
        out += k_hex[byte & 0xF];
      }
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

std::string format_float(double number) {
  // Tested apart from infinity, and a NaN's sign is dropped.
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
      // Stops on the line break, not past it; the last branch steps over it.
      i = end == std::string_view::npos ? text.size() : end;
    } else if (c == '"' || c == '\'') {
      // Basic strings have escapes, literal strings none; either may span
      // lines when tripled.
      std::string_view quote = at(c == '"' ? "\"\"\"" : "'''") ? text.substr(i, 3) : text.substr(i, 1);
      i += quote.size();
      // An unclosed one-line string ends at its line break, so it cannot hide comments on later
      // lines.
      while (i < text.size() && !at(quote) && (quote.size() == 3 || text[i] != '\n')) {
        // A backslash takes the next byte with it, so \" does not close the string. This may step
        // past the end, hence the size check before each read.
        i += c == '"' && text[i] == '\\' ? 2 : 1;
      }
      i += quote.size();
      // A closing triple may take up to two more quotes as content.
      while (quote.size() == 3 && i < text.size() && text[i] == c) {
        // In """a"""" the fourth closing quote is content; left alone, it would open a new string.
        ++i;
      }
    } else {
      ++i;
    }
  }
  return lines;
}

}  // namespace kivo::tomlio
