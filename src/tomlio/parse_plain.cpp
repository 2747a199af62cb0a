// A reader for the plain TOML that kivo writes (its lock above all), tried
// before toml++ because the library costs most of a no-op command's parse.
//
// It takes: comments; blank lines; headers `[a."b c"]` and `[[a.b]]`;
// `key = value` with a bare, basic or literal key; one-line basic strings
// with the escapes \b \t \n \f \r \" \\ \uXXXX \UXXXXXXXX; one-line literal
// strings; decimal integers of up to 18 digits; booleans; arrays of values
// of one kind, over several lines too (no comments in them); one-line inline
// tables. Spaces and tabs are blanks, '\n' the only line break.
//
// Everything else makes it give up, and `parse` hands the text to toml++:
// CR, other control characters, ill-formed UTF-8, multi-line strings, other
// escapes, floats, dates and times, other integer forms, dotted keys, a key
// given twice, a table defined twice, a header through anything but a table
// or an array of tables, nesting beyond `k_max_depth`. So every error, with
// its text and position, still comes from the library.
//
// Positions are the library's: 1-based lines, columns counted in code
// points; a header's tables (the ones it makes on the way too) and an array
// of tables at the '[' of the header that made them, a table named again by
// its own header at that header, a key at its first character (the quote of
// a quoted key), a value at its first character, the root at 1:1. Each
// table lists its keys in the order they first appear, as `parse` does.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tomlio/parse.hpp"
#include "tomlio/parse_paths.hpp"

namespace kivo::tomlio::detail {
namespace {

// Up to 18 digits an integer cannot overflow.
constexpr std::size_t k_max_integer_digits = 18;
// A table of more keys finds them through a hash index.
constexpr std::size_t k_indexed_from = 16;
// Inline tables look for a repeated key by a linear scan, so a longer one
// is left to the library.
constexpr std::size_t k_max_inline_keys = 64;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Where a key points: a plain value, a table, or an array of tables.
enum class Slot : std::uint8_t { Plain, Table, TableArray };

struct Entry {
  std::string key;
  Position key_position;
  Slot slot = Slot::Plain;
  std::uint32_t table = 0;              // Slot::Table
  Value value;                          // Slot::Plain; Slot::TableArray: the empty array at its position
  std::vector<std::uint32_t> elements;  // Slot::TableArray
};

// A table made by a header. Tables are numbered, since a header may come
// back to any of them while more are made.
struct Table {
  Position position;
  std::size_t depth = 0;
  // Made on the way to a deeper header: may still get a header of its own.
  bool implicit = false;
  std::vector<Entry> entries;
  std::unordered_multimap<std::size_t, std::uint32_t> index;  // key hash to entry, once large
};

class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) { m_tables.emplace_back(); }

  std::optional<Value> document() {
    std::uint32_t current = 0;
    while (m_at < m_text.size()) {
      char c = m_text[m_at];
      if (c == ' ' || c == '\t') {
        ++m_at;
      } else if (c == '\n') {
        line_break();
      } else if (c == '#') {
        if (!comment()) {
          return std::nullopt;
        }
      } else if (c == '[') {
        if (!header(current) || !line_end()) {
          return std::nullopt;
        }
      } else if (is_bare_key_char(c) || c == '"' || c == '\'') {
        if (!key_value(current) || !line_end()) {
          return std::nullopt;
        }
      } else {
        return std::nullopt;
      }
    }
    Value root = build(0);
    root.set_position(Position{1, 1});
    return root;
  }

 private:
  bool at_end() const { return m_at >= m_text.size(); }
  char peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }

  void line_break() {
    ++m_at;
    ++m_line;
    m_line_start = m_at;
    m_multibyte_line = false;
  }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') {
      ++m_at;
    }
  }

  // Blanks and line breaks, as between the values of an array.
  void skip_space() {
    for (char c = peek(); c == ' ' || c == '\t' || c == '\n'; c = peek()) {
      if (c == '\n') {
        line_break();
      } else {
        ++m_at;
      }
    }
  }

  Position here() {
    if (!m_multibyte_line) {
      return Position{m_line, static_cast<std::uint32_t>(m_at - m_line_start + 1)};
    }
    // Asked for in text order; a step back counts the line again.
    if (m_counted_to < m_line_start || m_counted_to > m_at) {
      m_counted_to = m_line_start;
      m_counted_column = 1;
    }
    for (; m_counted_to < m_at; ++m_counted_to) {
      if ((static_cast<unsigned char>(m_text[m_counted_to]) & 0xC0) != 0x80) {
        ++m_counted_column;
      }
    }
    return Position{m_line, m_counted_column};
  }

  // The length of the well-formed UTF-8 sequence of two or more bytes at
  // the reading point (surrogates are ill-formed), or 0.
  std::size_t sequence_length() const {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(peek(i)); };
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (byte(0) >= 0xC2 && byte(0) <= 0xDF) {
      length = 2;
      cp = byte(0) & 0x1F;
    } else if (byte(0) >= 0xE0 && byte(0) <= 0xEF) {
      length = 3;
      cp = byte(0) & 0x0F;
    } else if (byte(0) >= 0xF0 && byte(0) <= 0xF4) {
      length = 4;
      cp = byte(0) & 0x07;
    } else {
      return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if (m_at + i >= m_text.size() || (byte(i) & 0xC0) != 0x80) {
        return 0;
      }
      cp = (cp << 6) | (byte(i) & 0x3F);
    }
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    return length;
  }

  // Steps over printable ASCII up to the first `stop`, `also` or
  // anything else.
  void skip_printable(char stop, char also) {
    for (; m_at < m_text.size(); ++m_at) {
      auto c = static_cast<unsigned char>(m_text[m_at]);
      if (c < 0x20 || c >= 0x7F || c == stop || c == also) {
        return;
      }
    }
  }

  // Steps over one character of a string or a comment: tab, printable
  // ASCII or a well-formed sequence; false on anything else.
  bool text_char() {
    auto c = static_cast<unsigned char>(peek());
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      ++m_at;
      return true;
    }
    std::size_t length = c >= 0x80 ? sequence_length() : 0;
    m_at += length;
    m_multibyte_line = m_multibyte_line || length > 1;
    return length > 0;
  }

  // From '#' to the end of the line, the line break included.
  bool comment() {
    ++m_at;
    while (true) {
      skip_printable('\n', '\n');
      if (at_end()) {
        return true;
      }
      if (peek() == '\n') {
        line_break();
        return true;
      }
      if (!text_char()) {
        return false;
      }
    }
  }

  // What may follow a header or a key's value on its line.
  bool line_end() {
    skip_blanks();
    if (at_end()) {
      return true;
    }
    if (peek() == '#') {
      return comment();
    }
    if (peek() == '\n') {
      line_break();
      return true;
    }
    return false;
  }

  // What may end an integer or a boolean.
  bool at_value_end() const {
    char c = peek();
    return at_end() || c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
  }

  // A one-line basic string, at its opening quote.
  bool basic_string(std::string& out) {
    ++m_at;
    if (peek() == '"') {
      if (peek(1) == '"') {
        return false;  // multi-line
      }
      ++m_at;
      return true;
    }
    std::size_t run = m_at;
    while (true) {
      skip_printable('"', '\\');
      if (at_end()) {
        return false;
      }
      char c = peek();
      if (c == '"') {
        out.append(m_text.substr(run, m_at - run));
        ++m_at;
        return true;
      }
      if (c != '\\') {
        if (!text_char()) {
          return false;
        }
        continue;
      }
      out.append(m_text.substr(run, m_at - run));
      ++m_at;
      if (!escape(out)) {
        return false;
      }
      run = m_at;
    }
  }

  // The escape after a backslash.
  bool escape(std::string& out) {
    char c = peek();
    ++m_at;
    switch (c) {
      case 'b':
        out += '\b';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'r':
        out += '\r';
        return true;
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case 'u':
      case 'U': {
        std::size_t digits = c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          int digit = hex_digit(peek());
          if (digit < 0) {
            return false;
          }
          cp = cp * 16 + static_cast<std::uint32_t>(digit);
          ++m_at;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return false;
        }
        append_utf8(out, cp);
        return true;
      }
      default:
        return false;
    }
  }

  // A one-line literal string, at its opening quote.
  bool literal_string(std::string& out) {
    ++m_at;
    if (peek() == '\'') {
      if (peek(1) == '\'') {
        return false;  // multi-line
      }
      ++m_at;
      return true;
    }
    std::size_t start = m_at;
    while (true) {
      skip_printable('\'', '\'');
      if (peek() == '\'') {
        break;
      }
      if (!text_char()) {
        return false;
      }
    }
    out.assign(m_text.substr(start, m_at - start));
    ++m_at;
    return true;
  }

  // One key (no dotted one), with the blanks after it.
  bool key(std::string& out, Position& position) {
    position = here();
    char c = peek();
    if (c == '"') {
      if (!basic_string(out)) {
        return false;
      }
    } else if (c == '\'') {
      if (!literal_string(out)) {
        return false;
      }
    } else {
      std::size_t start = m_at;
      while (is_bare_key_char(peek())) {
        ++m_at;
      }
      if (m_at == start) {
        return false;
      }
      out.assign(m_text.substr(start, m_at - start));
    }
    skip_blanks();
    return true;
  }

  bool integer(Value& out) {
    bool negative = peek() == '-';
    if (negative) {
      ++m_at;
    }
    std::size_t start = m_at;
    std::int64_t number = 0;
    for (; is_digit(peek()); ++m_at) {
      if (m_at - start == k_max_integer_digits) {
        return false;
      }
      number = number * 10 + (peek() - '0');
    }
    std::size_t digits = m_at - start;
    if (digits == 0 || (digits > 1 && m_text[start] == '0') || !at_value_end()) {
      return false;
    }
    out = Value::integer(negative ? -number : number);
    return true;
  }

  bool word(std::string_view expected) {
    if (m_text.substr(m_at, expected.size()) != expected) {
      return false;
    }
    m_at += expected.size();
    return at_value_end();
  }

  // A value `depth` levels below the root, with its position.
  bool value(Value& out, std::size_t depth) {
    Position position = here();
    char c = peek();
    bool ok = false;
    if (c == '"' || c == '\'') {
      std::string text;
      ok = c == '"' ? basic_string(text) : literal_string(text);
      out = Value::string(std::move(text));
    } else if (c == '-' || is_digit(c)) {
      ok = integer(out);
    } else if (c == 't' || c == 'f') {
      ok = word(c == 't' ? "true" : "false");
      out = Value::boolean(c == 't');
    } else if (c == '[') {
      ok = array(out, depth);
    } else if (c == '{') {
      ok = inline_table(out, depth);
    }
    out.set_position(position);
    return ok;
  }

  bool array(Value& out, std::size_t depth) {
    if (depth > k_max_depth) {
      return false;
    }
    ++m_at;
    std::vector<Value> items;
    while (true) {
      skip_space();
      if (peek() == ']') {
        break;
      }
      Value item;
      if (!value(item, depth + 1) || (!items.empty() && item.kind() != items.front().kind())) {
        return false;
      }
      items.push_back(std::move(item));
      skip_space();
      if (peek() == ',') {
        ++m_at;
      } else if (peek() != ']') {
        return false;
      }
    }
    ++m_at;
    out = Value::array(std::move(items));
    return true;
  }

  bool inline_table(Value& out, std::size_t depth) {
    if (depth > k_max_depth) {
      return false;
    }
    ++m_at;
    out = Value::inline_table();
    std::vector<Member>& members = out.members();
    skip_blanks();
    if (peek() == '}') {
      ++m_at;
      return true;
    }
    while (true) {
      Member member;
      if (!key(member.key, member.key_position) || peek() != '=') {
        return false;
      }
      ++m_at;
      skip_blanks();
      if (!value(member.value, depth + 1) || members.size() == k_max_inline_keys) {
        return false;
      }
      for (const Member& other : members) {
        if (other.key == member.key) {
          return false;
        }
      }
      members.push_back(std::move(member));
      skip_blanks();
      if (peek() == '}') {
        ++m_at;
        return true;
      }
      if (peek() != ',') {
        return false;
      }
      ++m_at;
      skip_blanks();
    }
  }

  Entry* find(std::uint32_t table, std::string_view key) {
    Table& t = m_tables[table];
    if (t.index.empty()) {
      for (Entry& entry : t.entries) {
        if (entry.key == key) {
          return &entry;
        }
      }
      return nullptr;
    }
    auto [first, last] = t.index.equal_range(std::hash<std::string_view>{}(key));
    for (auto it = first; it != last; ++it) {
      if (t.entries[it->second].key == key) {
        return &t.entries[it->second];
      }
    }
    return nullptr;
  }

  Entry& add(std::uint32_t table, Entry entry) {
    Table& t = m_tables[table];
    t.entries.push_back(std::move(entry));
    auto hash = [](const Entry& e) { return std::hash<std::string_view>{}(e.key); };
    if (t.entries.size() == k_indexed_from) {
      for (std::uint32_t i = 0; i < t.entries.size(); ++i) {
        t.index.emplace(hash(t.entries[i]), i);
      }
    } else if (t.entries.size() > k_indexed_from) {
      t.index.emplace(hash(t.entries.back()), static_cast<std::uint32_t>(t.entries.size() - 1));
    }
    return t.entries.back();
  }

  // A new table, or none beyond the depth limit.
  std::optional<std::uint32_t> make_table(Position position, std::size_t depth, bool implicit) {
    if (depth > k_max_depth) {
      return std::nullopt;
    }
    Table table;
    table.position = position;
    table.depth = depth;
    table.implicit = implicit;
    m_tables.push_back(std::move(table));
    return static_cast<std::uint32_t>(m_tables.size() - 1);
  }

  // A header, at its '['; `current` becomes the table it names.
  bool header(std::uint32_t& current) {
    Position position = here();
    ++m_at;
    bool array = peek() == '[';
    if (array) {
      ++m_at;
    }
    skip_blanks();
    struct Segment {
      std::string key;
      Position position;
    };
    std::vector<Segment> segments;
    while (true) {
      Segment segment;
      if (segments.size() == k_max_depth || !key(segment.key, segment.position)) {
        return false;
      }
      segments.push_back(std::move(segment));
      if (peek() != '.') {
        break;
      }
      ++m_at;
      skip_blanks();
    }
    if (peek() != ']' || (array && peek(1) != ']')) {
      return false;
    }
    m_at += array ? 2 : 1;

    std::uint32_t table = 0;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      if (Entry* entry = find(table, segments[i].key)) {
        if (entry->slot == Slot::Table) {
          table = entry->table;
        } else if (entry->slot == Slot::TableArray) {
          table = entry->elements.back();
        } else {
          return false;
        }
        continue;
      }
      std::optional<std::uint32_t> made = make_table(position, m_tables[table].depth + 1, true);
      if (!made) {
        return false;
      }
      add(table, Entry{std::move(segments[i].key), segments[i].position, Slot::Table, *made, {}, {}});
      table = *made;
    }
    Segment& last = segments.back();
    std::size_t depth = m_tables[table].depth;
    if (Entry* entry = find(table, last.key)) {
      if (array && entry->slot == Slot::TableArray) {
        std::optional<std::uint32_t> element = make_table(position, depth + 2, false);
        if (!element) {
          return false;
        }
        // Looked up again: making a table may move the entries.
        find(table, last.key)->elements.push_back(*element);
        current = *element;
        return true;
      }
      // Implicit tables hold only tables and arrays of tables (no dotted
      // keys here), so a header of its own may define one once.
      if (!array && entry->slot == Slot::Table && m_tables[entry->table].implicit) {
        Table& named = m_tables[entry->table];
        named.implicit = false;
        named.position = position;
        current = entry->table;
        return true;
      }
      return false;
    }
    if (!array) {
      std::optional<std::uint32_t> made = make_table(position, depth + 1, false);
      if (!made) {
        return false;
      }
      add(table, Entry{std::move(last.key), last.position, Slot::Table, *made, {}, {}});
      current = *made;
      return true;
    }
    std::optional<std::uint32_t> element = make_table(position, depth + 2, false);
    if (!element) {
      return false;
    }
    Value tables = Value::array();
    tables.set_position(position);
    add(table, Entry{std::move(last.key), last.position, Slot::TableArray, 0, std::move(tables), {*element}});
    current = *element;
    return true;
  }

  bool key_value(std::uint32_t table) {
    Entry entry;
    if (!key(entry.key, entry.key_position) || peek() != '=') {
      return false;
    }
    ++m_at;
    skip_blanks();
    if (!value(entry.value, m_tables[table].depth + 1) || find(table, entry.key) != nullptr) {
      return false;
    }
    add(table, std::move(entry));
    return true;
  }

  // The program's document from the tables, each let go once built.
  Value build(std::uint32_t id) {
    Table& table = m_tables[id];
    Value out = Value::table();
    out.set_position(table.position);
    std::vector<Member>& members = out.members();
    members.reserve(table.entries.size());
    for (Entry& entry : table.entries) {
      Value value = std::move(entry.value);
      if (entry.slot == Slot::Table) {
        value = build(entry.table);
      } else if (entry.slot == Slot::TableArray) {
        value.items().reserve(entry.elements.size());
        for (std::uint32_t element : entry.elements) {
          value.push_back(build(element));
        }
      }
      members.push_back(Member{std::move(entry.key), entry.key_position, std::move(value)});
    }
    std::vector<Entry>().swap(table.entries);
    table.index = {};
    return out;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
  std::uint32_t m_line = 1;
  std::size_t m_line_start = 0;
  // Whether the current line has a character of several bytes so far; if
  // not, columns are bytes.
  bool m_multibyte_line = false;
  // The column of `m_counted_to`, a point of the current line.
  std::size_t m_counted_to = 0;
  std::uint32_t m_counted_column = 1;
  std::vector<Table> m_tables;  // the root first
};

}  // namespace

std::optional<Value> parse_plain(std::string_view text) { return Reader(text).document(); }

}  // namespace kivo::tomlio::detail
