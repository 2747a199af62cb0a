#include "yamlio/simple.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/unicode.hpp"

namespace kivo::yamlio {
namespace {

// Far below `k_max_depth`, so that the limit never needs the library.
constexpr int k_simple_depth = 16;
// Keys are looked for one by one; a mapping with more goes to the library.
constexpr std::size_t k_simple_keys = 64;
constexpr std::size_t k_simple_key_length = 64;

// A character beyond ASCII that both paths take as it is: not a C1 control
// (NEL is a line break to the library), not the no-break space the library
// escapes, not a line or paragraph separator, a byte order mark or a
// noncharacter.
bool is_ordinary(char32_t code_point) {
  return code_point > 0xA0 && code_point != 0x2028 && code_point != 0x2029 && code_point != 0xFEFF &&
         !text::is_noncharacter(code_point);
}

// Whether `text` is well-formed UTF-8 of line breaks, printable ASCII and
// ordinary characters only: no tab, no carriage return, no NUL.
bool is_ordinary_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
        return false;
      }
      ++i;
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = text::decode_utf8(text, i, code_point);
    if (length == 0 || !is_ordinary(code_point)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_key_char(char c) { return is_key_start(c) || c == '-' || c == '.'; }

// The length of the key at the start of `text`; 0 when none starts there.
std::size_t key_length(std::string_view text) {
  if (text.empty() || !is_key_start(text.front())) {
    return 0;
  }
  std::size_t length = 1;
  while (length < text.size() && is_key_char(text[length])) {
    ++length;
  }
  return length;
}

// A key both paths write plain and read as this string.
bool is_simple_key(const std::string& key) {
  return !key.empty() && key.size() <= k_simple_key_length && key_length(key) == key.size() &&
         resolve_plain_scalar(key).as_string() != nullptr;
}

std::string_view trim_spaces(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// Declined wherever the library might end the scalar early, take it for
// a key, an indicator or a document marker.
bool read_plain(std::string_view text, Value& out) {
  char first = text.front();
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(first) != std::string_view::npos) {
    return false;
  }
  if (first == '-' && (text.size() == 1 || text[1] == ' ' || text.starts_with("---"))) {
    return false;
  }
  if (text.starts_with("...") || text.back() == ':' || text.find(": ") != std::string_view::npos ||
      text.find(" #") != std::string_view::npos) {
    return false;
  }
  out = resolve_plain_scalar(text);
  return true;
}

// Only the escapes that stand for one ASCII character are taken.
bool read_double_quoted(std::string_view text, Value& out) {
  std::string value;
  std::size_t i = 1;
  while (i < text.size() && text[i] != '"') {
    if (text[i] != '\\') {
      value += text[i++];
      continue;
    }
    if (i + 1 == text.size()) {
      return false;
    }
    switch (text[i + 1]) {
      case '\\':
      case '"':
      case '/':
        value += text[i + 1];
        break;
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      default:
        return false;
    }
    i += 2;
  }
  // Nothing may follow the closing quote on its line.
  if (i + 1 != text.size()) {
    return false;
  }
  out = Value(std::move(value));
  return true;
}

bool read_single_quoted(std::string_view text, Value& out) {
  std::string value;
  std::size_t i = 1;
  while (i < text.size()) {
    if (text[i] != '\'') {
      value += text[i++];
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      value += '\'';
      i += 2;
    } else {
      break;
    }
  }
  if (i + 1 != text.size()) {
    return false;
  }
  out = Value(std::move(value));
  return true;
}

// A scalar on one line, without the spaces around it.
bool read_scalar(std::string_view text, Value& out) {
  if (text.front() == '"') {
    return read_double_quoted(text, out);
  }
  if (text.front() == '\'') {
    return read_single_quoted(text, out);
  }
  return read_plain(text, out);
}

struct Line {
  std::size_t indent = 0;
  // The line after its indentation.
  std::string_view rest;
};

bool is_entry(const Line& line) { return line.rest.size() >= 2 && line.rest[0] == '-' && line.rest[1] == ' '; }

class Reader {
 public:
  explicit Reader(std::string_view text) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = text.find('\n', start);
      std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      std::size_t indent = std::min(raw.find_first_not_of(' '), raw.size());
      m_lines.push_back(Line{indent, raw.substr(indent)});
      if (end == std::string_view::npos) {
        break;
      }
      start = end + 1;
    }
  }

  std::optional<Value> read() {
    m_at = content(0);
    if (m_at == m_lines.size() || m_lines[m_at].indent != 0) {
      return std::nullopt;
    }
    Value out;
    if (!block(0, 0, out) || content(m_at) != m_lines.size()) {
      return std::nullopt;
    }
    return out;
  }

 private:
  // The first line from `i` on that is neither blank nor a comment.
  std::size_t content(std::size_t i) const {
    while (i < m_lines.size() && (m_lines[i].rest.empty() || m_lines[i].rest.front() == '#')) {
      ++i;
    }
    return i;
  }

  // Whether a scalar on the line before `i`, in a block at `indent`, ends
  // there: a plain scalar goes on over more indented lines, and a comment
  // line among them may not stop it, so any such line is left to the library.
  bool ends_before(std::size_t i, std::size_t indent) const {
    while (i < m_lines.size() && m_lines[i].rest.empty()) {
      ++i;
    }
    return i == m_lines.size() || m_lines[i].indent <= indent;
  }

  // The block whose first line is `m_at`, at `indent`.
  bool block(std::size_t indent, int depth, Value& out) {
    if (depth >= k_simple_depth) {
      return false;
    }
    return is_entry(m_lines[m_at]) ? sequence(indent, out) : mapping(indent, depth, out);
  }

  bool mapping(std::size_t indent, int depth, Value& out) {
    Mapping mapping;
    while (true) {
      std::size_t i = content(m_at);
      if (i == m_lines.size() || m_lines[i].indent < indent) {
        break;
      }
      const Line& line = m_lines[i];
      std::size_t colon = key_length(line.rest);
      if (line.indent > indent || colon == 0 || colon > k_simple_key_length || colon == line.rest.size() ||
          line.rest[colon] != ':' || mapping.size() == k_simple_keys) {
        return false;
      }
      std::string_view key_text = line.rest.substr(0, colon);
      Value key = resolve_plain_scalar(key_text);
      if (key.as_string() == nullptr || mapping.contains(key_text)) {
        return false;
      }
      std::string_view after = line.rest.substr(colon + 1);
      if (!after.empty() && after.front() != ' ') {
        return false;
      }
      std::string_view text = trim_spaces(after);
      m_at = i + 1;
      Value value;
      if (!text.empty()) {
        if (!read_scalar(text, value) || !ends_before(m_at, indent)) {
          return false;
        }
      } else if (std::size_t next = content(m_at); next < m_lines.size()) {
        // A block under the key, or a sequence at the key's own column.
        if (m_lines[next].indent > indent) {
          m_at = next;
          if (!block(m_lines[next].indent, depth + 1, value)) {
            return false;
          }
        } else if (m_lines[next].indent == indent && is_entry(m_lines[next])) {
          m_at = next;
          if (!sequence(indent, value)) {
            return false;
          }
        }
      }
      mapping.push_back(std::move(key), std::move(value));
    }
    out = Value(std::move(mapping));
    return true;
  }

  // Scalar entries only.
  bool sequence(std::size_t indent, Value& out) {
    Sequence sequence;
    while (true) {
      std::size_t i = content(m_at);
      if (i == m_lines.size() || m_lines[i].indent < indent || !is_entry(m_lines[i])) {
        break;
      }
      if (m_lines[i].indent > indent) {
        return false;
      }
      std::string_view text = trim_spaces(m_lines[i].rest.substr(1));
      Value item;
      m_at = i + 1;
      if (text.empty() || !read_scalar(text, item) || !ends_before(m_at, indent)) {
        return false;
      }
      sequence.push_back(std::move(item));
    }
    out = Value(std::move(sequence));
    return true;
  }

  std::vector<Line> m_lines;
  std::size_t m_at = 0;
};

// Double quotes with the escapes the library writes for these characters;
// false for any other character that would need one.
bool write_double_quoted(const std::string& text, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      char32_t code_point = 0;
      std::size_t length = text::decode_utf8(text, i, code_point);
      if (length == 0 || !is_ordinary(code_point)) {
        return false;
      }
      out.append(text, i, length);
      i += length;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += text[i];
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      return false;
    } else {
      out += text[i];
    }
    ++i;
  }
  out += '"';
  return true;
}

bool write_scalar(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Kind::Null:
      out += '~';
      return true;
    case Kind::Bool:
      out += *value.as_bool() ? "true" : "false";
      return true;
    case Kind::Integer:
      out += value.as_integer()->to_string();
      return true;
    case Kind::String: {
      const std::string& text = *value.as_string();
      if (plain_is_safe(text)) {
        out += text;
        return true;
      }
      return write_double_quoted(text, out);
    }
    default:
      return false;
  }
}

bool write_sequence(const Sequence& sequence, std::size_t indent, std::string& out) {
  if (sequence.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out.append(indent, ' ');
    out += "- ";
    if (!write_scalar(sequence[i], out)) {
      return false;
    }
  }
  return true;
}

bool write_mapping(const Mapping& mapping, std::size_t indent, int depth, std::string& out) {
  if (mapping.empty() || mapping.size() > k_simple_keys || depth >= k_simple_depth) {
    return false;
  }
  bool first = true;
  for (const Entry& entry : mapping.entries()) {
    const std::string* key = entry.key.as_string();
    if (key == nullptr || !is_simple_key(*key)) {
      return false;
    }
    if (!first) {
      out += '\n';
    }
    first = false;
    out.append(indent, ' ');
    out += *key;
    out += ':';
    if (const Sequence* sequence = entry.value.as_sequence()) {
      out += '\n';
      if (!write_sequence(*sequence, indent + 2, out)) {
        return false;
      }
    } else if (const Mapping* inner = entry.value.as_mapping()) {
      out += '\n';
      if (!write_mapping(*inner, indent + 2, depth + 1, out)) {
        return false;
      }
    } else {
      out += ' ';
      if (!write_scalar(entry.value, out)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Value> parse_simple(std::string_view text) {
  if (!is_ordinary_text(text)) {
    return std::nullopt;
  }
  return Reader(text).read();
}

std::optional<std::string> render_simple(const Value& value) {
  std::string out;
  bool written = false;
  if (const Mapping* mapping = value.as_mapping()) {
    written = write_mapping(*mapping, 0, 0, out);
  } else if (const Sequence* sequence = value.as_sequence()) {
    written = write_sequence(*sequence, 0, out);
  }
  if (!written) {
    return std::nullopt;
  }
  // What the library's path checks by reading its text back, the simple
  // reader checks here: no text is written that reads as another value.
  std::optional<Value> back = parse_simple(out);
  if (!back || !(*back == value)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kivo::yamlio
