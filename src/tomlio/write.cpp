/*
 * Turns a `Value` tree into TOML text in two steps: `check` walks the tree and stops at the first
 * fault, then `Layout` appends headers and entries to a string. `write_document` does this for a
 * whole table, while `DocumentWriter` does it for one piece at a time and remembers whether text
 * was already taken, so that spacing carries on across pieces. Both rely on checking before
 * layout, because the layout functions report no errors.
 */
#include "tomlio/write.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <utility>

#include "text/unicode.hpp"
#include "tomlio/syntax.hpp"

namespace kivo::tomlio {
namespace {

// A single scalar or inline table among the elements makes the whole array a plain value. An empty
// array is plain too, as it has no element to give a `[[...]]` block.
bool is_array_of_tables(const Value& value) {
  if (!value.is_array() || value.items().empty()) {
    return false;
  }
  for (const Value& item : value.items()) {
    if (!item.is_table() || item.is_inline()) {
      return false;
    }
  }
  return true;
}

// Written under a header of its own rather than as `key = value`.
bool is_section(const Value& value) { return (value.is_table() && !value.is_inline()) || is_array_of_tables(value); }

// Each level adds its own index or key as the recursion unwinds, innermost first: a fault in
// `a.b[2]` receives index 2, then `b`, then `a`.
TomlStatus check(const Value& value) {
  if (value.is_string() && !text::is_valid_utf8(value.as_string())) {
    return TomlError::custom("string is not valid UTF-8");
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      TomlStatus status = check(value.items()[i]);
      if (!status) {
        TomlError error = std::move(status).error();
        error.within_index(i);
        return error;
      }
    }
  }
  if (value.is_table()) {
    // The views point into the members' own keys, which stay unchanged during the loop.
    std::set<std::string_view> keys;
    for (const Member& member : value.members()) {
      // Tested before the key goes into any error text, so the messages below quote only valid
      // UTF-8.
      if (!text::is_valid_utf8(member.key)) {
        return TomlError::custom("key is not valid UTF-8");
      }
      if (!keys.insert(member.key).second) {
        TomlError error = TomlError::custom(fmt::format("duplicate key `{}`", member.key));
        error.within(member.key);
        return error;
      }
      TomlStatus status = check(member.value);
      if (!status) {
        TomlError error = std::move(status).error();
        error.within(member.key);
        return error;
      }
    }
  }
  return {};
}

std::string two_digits(unsigned number) { return fmt::format("{:02}", number); }

std::string format_date(const Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

std::string format_time(const Time& t) {
  std::string out = fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
  if (t.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 50000000 becomes "050000000", then "05" once
    // the trailing zeros are cut. A nonzero count guarantees that a digit remains.
    std::string fraction = fmt::format("{:09}", t.nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.' + fraction;
  }
  return out;
}

std::string format_date_time(const DateTime& dt) {
  std::string out = format_date(dt.date) + 'T' + format_time(dt.time);
  if (dt.offset_minutes) {
    int offset = *dt.offset_minutes;
    if (offset == 0) {
      out += 'Z';
    } else {
      // The sign is taken before dividing, since -30 / 60 is 0 and would lose it. An offset of -90
      // gives magnitude 90 and so "-01:30".
      char sign = offset < 0 ? '-' : '+';
      unsigned magnitude = static_cast<unsigned>(offset < 0 ? -offset : offset);
      out += sign + two_digits(magnitude / 60) + ':' + two_digits(magnitude % 60);
    }
  }
  return out;
}

// Each key is quoted by itself, so a dot inside a key stays apart from the separators: `a` and
// `b.c` give `a."b.c"`.
std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& key : path) {
    if (!out.empty()) {
      out += '.';
    }
    out += format_key(key);
  }
  return out;
}

class Layout {
 public:
  // `prior`: text was written before `out` (a header then starts with a
  // blank line even in an empty `out`).
  explicit Layout(std::string& out, bool prior = false) : m_out(out), m_prior(prior) {}

  // Writes one table and, by recursion, everything under it. `path` names this table, is empty for
  // the root, and is the same on return as on entry.
  void table(const Value& table, std::vector<std::string>& path, bool array_element) {
    bool has_plain = false;
    for (const Member& member : table.members()) {
      has_plain = has_plain || !is_section(member.value);
    }
    // An element gets its header even when it holds only sections, because that header is what
    // starts a new element.
    if (array_element) {
      // The root has no header. If `a` holds only the table `b` with `x = 1`, just `[a.b]` is
      // written, but an empty `a` still needs `[a]` to appear at all.
      header(path, "[[", "]]");
    } else if (!path.empty() && (has_plain || table.members().empty())) {
      header(path, "[", "]");
    }
    // Plain entries go first, since a key written after a sub-table's header would belong to that
    // sub-table.
    for (const Member& member : table.members()) {
      if (!is_section(member.value)) {
        m_out += format_key(member.key) + " = " + top_value(member.value) + '\n';
      }
    }
    for (const Member& member : table.members()) {
      if (!is_section(member.value)) {
        continue;
      }
      path.push_back(member.key);
      if (member.value.is_table()) {
        this->table(member.value, path, false);
      } else {
        // Every element repeats the same path, which is how TOML appends to an array of tables.
        for (const Value& element : member.value.items()) {
          this->table(element, path, true);
        }
      }
      path.pop_back();
    }
  }

 private:
  void header(const std::vector<std::string>& path, std::string_view open, std::string_view close) {
    // Text that was already taken counts as well, so a header opening a later piece still gets its
    // blank line.
    if (m_prior || !m_out.empty()) {
      m_out += '\n';
    }
    m_out += open;
    m_out += join_path(path);
    m_out += close;
    m_out += '\n';
  }

 public:
  // A value right after "key = ": only here do long arrays take one line per element.
  static std::string top_value(const Value& value) {
    // Empty and one-element arrays stay on one line. The integers 1 and 2 give `[`, two indented
    // lines `1,` and `2,`, then `]`; the caller adds the final line break.
    if (!value.is_array() || value.items().size() < 2) {
      return write_inline(value);
    }
    std::string out = "[\n";
    for (const Value& item : value.items()) {
      out += "    " + write_inline(item) + ",\n";
    }
    out += ']';
    return out;
  }

 private:
  std::string& m_out;
  bool m_prior;
};

}  // namespace

// Recurses through arrays and tables without a line break. A table is written in braces whatever
// its inline flag, which covers a standard table inside a mixed array.
std::string write_inline(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
      return format_string(value.as_string());
    case Kind::Integer:
      return fmt::format("{}", value.as_integer());
    case Kind::Float:
      return format_float(value.as_float());
    case Kind::Boolean:
      return value.as_boolean() ? "true" : "false";
    case Kind::Date:
      return format_date(value.as_date());
    case Kind::Time:
      return format_time(value.as_time());
    case Kind::DateTime:
      return format_date_time(value.as_date_time());
    case Kind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        out += (i > 0 ? ", " : "") + write_inline(value.items()[i]);
      }
      return out + ']';
    }
    case Kind::Table: {
      // Handled apart so that the padded braces below do not enclose nothing.
      if (value.members().empty()) {
        return "{}";
      }
      std::string out = "{ ";
      for (std::size_t i = 0; i < value.members().size(); ++i) {
        const Member& member = value.members()[i];
        out += (i > 0 ? ", " : "") + format_key(member.key) + " = " + write_inline(member.value);
      }
      return out + " }";
    }
  }
  return {};
}

TomlResult<std::string> write_document(const Value& document) {
  // `check` accepts a value of any kind, while the layout needs members to walk.
  if (!document.is_table()) {
    return TomlError::custom("a document must be a table");
  }
  TomlStatus status = check(document);
  if (!status) {
    return std::move(status).error();
  }
  std::string out;
  Layout layout(out);
  std::vector<std::string> path;
  layout.table(document, path, false);
  return out;
}

TomlStatus DocumentWriter::member(const std::string& key, const Value& value) {
  TomlStatus status = check(value);
  if (!status) {
    // `check` starts below the key, so the key is added here as the outermost step.
    TomlError error = std::move(status).error();
    error.within(key);
    return error;
  }
  if (!is_section(value)) {
    m_out += format_key(key) + " = " + Layout::top_value(value) + '\n';
    return {};
  }
  // The path starts with the member's key, so headers come out as they would from a walk down from
  // the root.
  std::vector<std::string> path = {key};
  Layout layout(m_out, m_taken);
  if (value.is_table()) {
    layout.table(value, path, false);
  } else {
    for (const Value& element : value.items()) {
      layout.table(element, path, true);
    }
  }
  return {};
}

TomlStatus DocumentWriter::nested(const std::vector<std::string>& path, const Value& table) {
  TomlStatus status = check(table);
  if (!status) {
    TomlError error = std::move(status).error();
    // Parents are added from the deepest outwards, the same order `check` uses while unwinding.
    for (auto key = path.rbegin(); key != path.rend(); ++key) {
      error.within(*key);
    }
    return error;
  }
  // The layout pushes and pops keys on its path, so it works on a copy of the caller's.
  std::vector<std::string> at = path;
  Layout(m_out, m_taken).table(table, at, false);
  return {};
}

std::string DocumentWriter::take() {
  // Once set, the flag stays set, even if a later call finds nothing to take.
  m_taken = m_taken || !m_out.empty();
  // The exchange leaves `m_out` definitely empty, which a plain move would not promise, so no text
  // is handed out twice.
  return std::exchange(m_out, {});
}

// No texts give an empty array, written as `[]`, rather than no value.
Value string_array(const std::vector<std::string>& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) {
    items.push_back(Value::string(text));
  }
  return Value::array(std::move(items));
}

// Unset text adds no entry at all, whereas a set but empty text still writes the key with `""`.
void insert_text(Value& table, std::string_view key, const std::optional<std::string>& text) {
  if (text) {
    table.insert(std::string(key), Value::string(*text));
  }
}

}  // namespace kivo::tomlio
