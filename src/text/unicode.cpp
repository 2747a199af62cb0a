/*
 * Decodes UTF-8 by hand and builds trimming, splitting, validation, replacement and counting on
 * top of it. Most functions walk the text with `decode`, moving on by the length it reports and
 * choosing for themselves what to do with ill-formed bytes: stop, keep them, step over them or
 * replace them. `code_point_count` and `maximal_ill_formed_part` inspect lead and continuation
 * bytes directly instead. No state is shared, and the functions that return string views point
 * into the caller's text, which must outlive them.
 */
#include "text/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace kivo::text {
namespace {

// U+FFFD in UTF-8.
constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

// Decodes one UTF-8 sequence at `pos`; false when it is malformed.
bool decode(std::string_view text, std::size_t pos, char32_t& out, std::size_t& length) {
  // `pos` must lie inside the text, since the lead byte is read unchecked. On failure `out` may
  // already hold a partial value, but `length` is left untouched.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    length = 1;
    return true;
  }
  std::size_t n = 0;
  // The smallest code point that needs `n` bytes. It exposes overlong forms: C0 AF decodes to
  // 0x2F, below 0x80, and is refused at the end.
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    out = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    out = lead & 0x0F;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    out = lead & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  // Has to come before the loop, which reads the continuation bytes without a bounds check.
  if (pos + n > text.size()) {
    return false;
  }
  for (std::size_t i = 1; i < n; ++i) {
    unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) {
      return false;
    }
    out = (out << 6) | (c & 0x3F);
  }
  // Surrogates are refused too: ED A0 80 has the right bit pattern but decodes to 0xD800.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
    return false;
  }
  length = n;
  return true;
}

// The code point that ends just before `end`, walking back over continuation bytes.
bool decode_back(std::string_view text, std::size_t end, char32_t& out, std::size_t& length) {
  std::size_t start = end;
  // A sequence has at most four bytes, so the walk gives up after four continuation bytes.
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
      std::size_t n = 0;
      // The sequence must end exactly at `end`. With 41 80, the walk stops at 41, which decodes
      // with length 1 and leaves the stray 80 uncovered, so the result is false.
      if (decode(text, start, out, n) && start + n == end) {
        length = n;
        return true;
      }
      return false;
    }
  }
  return false;
}

// The length of the longest start of a well-formed sequence at `pos` (at
// least 1): the bytes one U+FFFD stands for.
std::size_t maximal_ill_formed_part(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t need = 0;
  // Bounds for the second byte only; later ones take 80 to BF. The narrower ranges shut out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 1;
  }
  std::size_t length = 1;
  // E2 82 41 gives 2, as E2 82 could still have begun a character. E0 80 gives 1, since 80 is
  // below A0, and the 80 is then judged on its own.
  for (std::size_t i = 0; i < need && pos + length < text.size(); ++i) {
    unsigned char c = byte(pos + length);
    if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF)) {
      break;
    }
    ++length;
  }
  return length;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    char32_t c = 0;
    std::size_t n = 0;
    if (!decode_back(text, end, c, n) || !is_white_space(c)) {
      break;
    }
    end -= n;
  }
  return text.substr(0, end);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t n = 0;
    bool valid = decode(text, pos, c, n);
    if (valid && is_white_space(c)) {
      // The space is owed, not written, until another character follows. Leading white space owes
      // nothing and a trailing debt is never paid: " a \n b " becomes "a b".
      pending_space = !out.empty();
      pos += n;
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
    }
    // Ill-formed bytes are kept one by one, as the trimmers keep them.
    std::size_t length = valid ? n : 1;
    out.append(text.substr(pos, length));
    pos += length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    std::size_t n = 0;
    if (!decode(text, begin, c, n) || !is_white_space(c)) {
      break;
    }
    begin += n;
  }
  std::size_t end = text.size();
  // Stops at `begin`, so text that is all white space gives an empty view.
  while (end > begin) {
    char32_t c = 0;
    std::size_t n = 0;
    if (!decode_back(text, end, c, n) || !is_white_space(c)) {
      break;
    }
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) {
  std::size_t length = 0;
  // Zero can stand for failure because a valid sequence has at least one byte; even U+0000 returns
  // 1. `pos` must be less than the text's size.
  return decode(text, pos, code_point, length) ? length : 0;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Documents are mostly ASCII: eight such bytes are passed at once.
    while (pos + 8 <= text.size()) {
      std::uint64_t word = 0;
      // Copied because the position may not be aligned for a 64-bit read. The mask tests the top
      // bit of each byte, so byte order does not matter.
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      pos += 8;
    }
    if (pos == text.size()) {
      break;
    }
    // Steps singly through ASCII when fewer than eight bytes remain or a non-ASCII byte lies
    // within the next eight.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c = 0;
    std::size_t n = 0;
    if (!decode(text, pos, c, n)) {
      return pos;
    }
    pos += n;
  }
  return std::nullopt;
}

bool is_noncharacter(char32_t code_point) {
  // The mask ignores the plane and the lowest bit, so 0xFFFE, 0xFFFF and 0x1FFFF all match.
  return (code_point >= 0xFDD0 && code_point <= 0xFDEF) || (code_point & 0xFFFE) == 0xFFFE;
}

namespace {

struct Found {
  std::size_t pos = 0;
  std::size_t length = 0;
  char32_t code_point = 0;
};

// The first noncharacter at or after `from`; ill-formed bytes are stepped over.
std::optional<Found> find_noncharacter(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t n = 0;
    if (!decode(text, pos, c, n)) {
      ++pos;
      continue;
    }
    if (is_noncharacter(c)) {
      return Found{pos, n, c};
    }
    pos += n;
  }
  return std::nullopt;
}

}  // namespace

std::string replace_noncharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The body moves `pos` past the replaced character before the next search starts from it.
  for (auto found = find_noncharacter(text, 0); found; found = find_noncharacter(text, pos)) {
    out.append(text.substr(pos, found->pos - pos));
    out += k_replacement_character;
    pos = found->pos + found->length;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<char32_t> first_noncharacter(std::string_view text) {
  auto found = find_noncharacter(text, 0);
  return found ? std::optional<char32_t>(found->code_point) : std::nullopt;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t n = 0;
    if (decode(text, pos, c, n) && is_white_space(c)) {
      // False at leading white space and between neighbouring white space characters, which keeps
      // empty words out.
      if (pos > word_start) {
        words.push_back(text.substr(word_start, pos - word_start));
      }
      pos += n;
      word_start = pos;
      continue;
    }
    // `n` is still 0 only when decoding failed; one byte is then taken so that the loop advances.
    pos += n == 0 ? 1 : n;
  }
  if (pos > word_start) {
    words.push_back(text.substr(word_start));
  }
  return words;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    // A sequence that is cut short or broken counts byte by byte: E2 82 41 gives three. `whole`
    // also guards the reads below from passing the end.
    bool whole = i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    i += whole ? length : 1;
    ++count;
  }
  return count;
}

std::string utf8_lossy(std::string_view text) {
  // Names and paths are nearly always ASCII: copied whole.
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
    ++pos;
  }
  if (pos == text.size()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, pos));
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t n = 0;
    if (decode(text, pos, c, n)) {
      out.append(text.substr(pos, n));
      pos += n;
    } else {
      out += k_replacement_character;
      // Always at least 1, so the loop ends.
      pos += maximal_ill_formed_part(text, pos);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside this range, so UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace kivo::text
