/*
 * Turns arbitrary text into a single path segment and cuts UTF-8 text to a byte limit. Bytes are
 * replaced one for one. The end is then trimmed, the name compared with the device names, the
 * length cut and an empty result filled in.
 */
#include "platform/fs/segment.hpp"

#include <array>

namespace kivo::platform::fs {
namespace {

constexpr std::size_t k_max_segment_bytes = 200;

constexpr std::array<std::string_view, 22> k_reserved_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool replaced(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case 127:
      return true;
    default:
      // The parameter is unsigned so that UTF-8 bytes from 128 up are kept; as a signed `char`
      // they would be negative and pass this test.
      return c < 32;
  }
}

bool is_reserved(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  for (std::string_view reserved : k_reserved_names) {
    if (upper == reserved || (upper.size() > reserved.size() && upper.compare(0, reserved.size(), reserved) == 0 &&
                              upper[reserved.size()] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  // `text[cut]` is the first byte dropped. For "aé" (61 C3 A9) and a limit of 2 it is A9, a
  // continuation byte, so the cut moves to 1 and "a" remains.
  std::size_t cut = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return text.substr(0, cut);
}

std::string sanitize_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(replaced(static_cast<unsigned char>(c)) ? '_' : c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (is_reserved(out)) {
    out.push_back('_');
  }
  out.resize(utf8_prefix(out, k_max_segment_bytes).size());
  // Checked last, since both trimming ("..." becomes empty) and a cut through nothing but
  // continuation bytes can leave no text.
  if (out.empty()) {
    out.push_back('_');
  }
  return out;
}

}  // namespace kivo::platform::fs
