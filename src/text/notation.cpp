#include "text/notation.hpp"

#include <charconv>
#include <system_error>

namespace kivo::text {

namespace {

constexpr char k_notation_hex[] = "0123456789abcdef";

void append_escaped_code(std::string& out, unsigned code) {
  out += "\\u{";
  if (code >= 0x10) {
    out += k_notation_hex[code >> 4];
  }
  out += k_notation_hex[code & 0xF];
  out += '}';
}

// The length of the control character that starts at `text[i]`: 1 for C0
// and DEL, 2 for C1 in UTF-8, 0 for anything else.
std::size_t control_length(std::string_view text, std::size_t i) {
  auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F) {
    return 1;
  }
  // C1 is C2 80 to C2 9F in UTF-8. C2 A0, the no-break space, is already outside it and is kept.
  if (byte == 0xC2 && i + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next < 0xA0 ? 2 : 0;
  }
  return 0;
}

std::string escape(std::string_view text, bool keep_layout) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t length = control_length(text, i);
    if (length == 0 || (keep_layout && (text[i] == '\n' || text[i] == '\t'))) {
      out += text[i];
    } else if (text[i] == '\n') {
      out += "\\n";
    } else if (text[i] == '\t') {
      out += "\\t";
    } else if (text[i] == '\r') {
      out += "\\r";
    } else {
      i += length - 1;
      append_escaped_code(out, static_cast<unsigned char>(text[i]));
    }
  }
  return out;
}

}  // namespace

std::string escape_controls(std::string_view text) { return escape(text, true); }

std::string escape_in_line(std::string_view text) { return escape(text, false); }

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_length(text, i) != 0) {
      return true;
    }
  }
  return false;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Bytes from 0x80 up fall through to the plain copy, so multi-byte characters stay whole.
        if (byte < 0x20 || byte == 0x7F) {
          append_escaped_code(out, byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string shortest_float(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  // `std::from_chars` would stop quietly at the first non-digit, so the digits are checked
  // beforehand. What can still fail below is the range: 18446744073709551616 is one too large and
  // gives none.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace kivo::text
