/*
 * Turns the text of plain scalars into typed values, and holds the comparison, lookup, editing and
 * printing code for those values. `resolve_plain_scalar` tries null, boolean, prefixed integer,
 * decimal integer, infinity, NaN and float in that order, and falls back to a string. It relies on
 * the digit helpers and on `is_core_float`, which must accept a text before `parse_core_float`
 * converts it. Mappings are plain vectors scanned from the front, so lookups are linear and the
 * order of entries counts in equality. Equality and debug printing both recurse through sequences,
 * mappings and tags.
 */
#include "yamlio/value.hpp"

#include "error/result.hpp"
#include "text/notation.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kivo::yamlio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text fails, so a lone "-" or "+" with its sign stripped is not taken for a number.
bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (!pred(c)) {
      return false;
    }
  }
  return true;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits in `base` into an unsigned 64-bit value; none on overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits, int base) {
  // The caller strips any prefix and sign first, because `from_chars` knows neither "0x" nor "0o".
  // Comparing `end` with the end of the text refuses a partly read number.
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view text) {
  // One index walks the text and each part moves it forward. "5." and ".5" pass, since one digit
  // on either side of the point is enough, while "." and "1e" fail.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    ++i;
  }
  std::size_t int_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) {
      return false;
    }
  } else if (int_digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) {
      return false;
    }
  }
  // Whatever is left over makes it no number: "1.2.3" stops at the second point with `i` at 3 of
  // 5, so it ends up as a string.
  return i == text.size();
}

// Expects text that `is_core_float` or the all-digits check has accepted, so it has no path for a
// syntax error.
double parse_core_float(std::string_view text) {
  // from_chars takes no '+' sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large a magnitude is infinite; too small is zero.
    bool negative = !text.empty() && text.front() == '-';
    bool tiny = false;
    // `from_chars` leaves `value` untouched when out of range, so the result is picked here from
    // the exponent's sign: "1e400" has no "e-" and gives infinity, "-1e-400" gives -0.0.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((text[i] == 'e' || text[i] == 'E') && i + 1 < text.size() && text[i + 1] == '-') {
        tiny = true;
      }
    }
    if (tiny) {
      return negative ? -0.0 : 0.0;
    }
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  (void)end;
  return value;
}

// Nested values append to the same string, so no temporary is built per level. Switching on
// `kind()` is what makes each accessor's pointer non-null in its case.
void append_debug(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      out += "Null";
      return;
    case Kind::Bool:
      out += *value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case Kind::Integer:
      out += "Number(" + value.as_integer()->to_string() + ")";
      return;
    case Kind::Float:
      out += "Number(" + format_float(*value.as_float()) + ")";
      return;
    case Kind::String:
      out += "String(";
      out += text::debug_quote(*value.as_string());
      out += ")";
      return;
    case Kind::Sequence: {
      out += "Sequence [";
      bool first = true;
      for (const Value& element : *value.as_sequence()) {
        out += first ? "" : ", ";
        first = false;
        append_debug(out, element);
      }
      out += "]";
      return;
    }
    case Kind::Mapping: {
      out += "Mapping {";
      bool first = true;
      for (const Entry& entry : value.as_mapping()->entries()) {
        out += first ? "" : ", ";
        first = false;
        append_debug(out, entry.key);
        out += ": ";
        append_debug(out, entry.value);
      }
      out += "}";
      return;
    }
    case Kind::Tagged: {
      const Tagged& tagged = *value.as_tagged();
      out += "TaggedValue { tag: " + tagged.tag() + ", value: ";
      append_debug(out, tagged.value());
      out += " }";
      return;
    }
  }
}

}  // namespace

// The cast wraps modulo 2^64, so -1 is stored as 2^64-1 with the negative flag set. The flag keeps
// it unequal to the unsigned 2^64-1, while a signed 5 and an unsigned 5 have the same fields and
// compare equal.
Integer Integer::from_signed(std::int64_t value) {
  Integer out;
  out.m_negative = value < 0;
  out.m_bits = static_cast<std::uint64_t>(value);
  return out;
}

Integer Integer::from_unsigned(std::uint64_t value) {
  Integer out;
  out.m_bits = value;
  return out;
}

std::optional<std::uint64_t> Integer::as_u64() const {
  if (m_negative) {
    return std::nullopt;
  }
  return m_bits;
}

std::optional<std::int64_t> Integer::as_i64() const {
  // Negative values skip the range check: they come from a signed 64-bit value, so casting their
  // bits back restores it.
  if (!m_negative && m_bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(m_bits);
}

std::string Integer::to_string() const {
  if (m_negative) {
    return std::to_string(static_cast<std::int64_t>(m_bits));
  }
  return std::to_string(m_bits);
}

// Keys that are tagged or not strings are passed over. If `push_back` added duplicates, the first
// one wins. The pointer leads into the entry vector, so adding or removing entries can invalidate
// it.
const Value* Mapping::find(std::string_view key) const {
  for (const Entry& entry : m_entries) {
    const std::string* text = entry.key.as_string();
    if (text != nullptr && *text == key) {
      return &entry.value;
    }
  }
  return nullptr;
}

Value* Mapping::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Mapping&>(*this).find(key));
}

// Compares whole values, so the integer key 1 does not match the string key "1", and a NaN key can
// be found.
const Value* Mapping::find_key(const Value& key) const {
  for (const Entry& entry : m_entries) {
    if (entry.key == key) {
      return &entry.value;
    }
  }
  return nullptr;
}

// On a match the old key object stays and its value alone changes: setting -0.0 where 0.0 is
// present keeps 0.0 as the key.
void Mapping::set_key(Value key, Value value) {
  for (Entry& entry : m_entries) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  m_entries.push_back(Entry{std::move(key), std::move(value)});
}

void Mapping::set(std::string_view key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  m_entries.push_back(Entry{Value(key), std::move(value)});
}

void Mapping::push_back(Value key, Value value) { m_entries.push_back(Entry{std::move(key), std::move(value)}); }

std::optional<Value> Mapping::swap_remove(std::string_view key) {
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const std::string* text = m_entries[i].key.as_string();
    if (text != nullptr && *text == key) {
      // The value is moved out before the last entry overwrites the slot. Removing `b` from a, b,
      // c, d leaves a, d, c.
      Value removed = std::move(m_entries[i].value);
      if (i + 1 != m_entries.size()) {
        m_entries[i] = std::move(m_entries.back());
      }
      m_entries.pop_back();
      return removed;
    }
  }
  return std::nullopt;
}

// Order matters: {a: 1, b: 2} differs from {b: 2, a: 1}. The size check keeps the index within
// both vectors.
bool operator==(const Mapping& a, const Mapping& b) {
  if (a.m_entries.size() != b.m_entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.m_entries.size(); ++i) {
    if (!(a.m_entries[i].key == b.m_entries[i].key) || !(a.m_entries[i].value == b.m_entries[i].value)) {
      return false;
    }
  }
  return true;
}

Tagged::Tagged(std::string tag, Value value)
    : m_tag(std::move(tag)), m_value(std::make_unique<Value>(std::move(value))) {
  // Checks `m_value`, because the parameter has already been moved from.
  KIVO_ASSERT(m_value->as_tagged() == nullptr);
}

// Copies the inner value deeply, so two tagged values never share one. `other` must not have been
// moved from, as its pointer would then be null.
Tagged::Tagged(const Tagged& other) : m_tag(other.m_tag), m_value(std::make_unique<Value>(*other.m_value)) {}

Tagged& Tagged::operator=(const Tagged& other) {
  if (this != &other) {
    m_tag = other.m_tag;
    m_value = std::make_unique<Value>(*other.m_value);
  }
  return *this;
}

// Defined here because `Value` is still incomplete where the header declares `Tagged`, and
// `unique_ptr` needs the full type to delete it.
Tagged::~Tagged() = default;

bool operator==(const Tagged& a, const Tagged& b) { return a.m_tag == b.m_tag && *a.m_value == *b.m_value; }

Value Value::boolean(bool value) {
  Value out;
  out.m_data = value;
  return out;
}

Value Value::floating(double value) {
  Value out;
  out.m_data = value;
  return out;
}

// One step is enough, since the constructor asserts that the inner value has no tag of its own.
const Value& Value::untagged() const {
  if (const Tagged* tagged = as_tagged()) {
    return tagged->value();
  }
  return *this;
}

// Different kinds are never equal, so integer 1 is not float 1.0. For sequences, mappings and tags
// the variant comparison comes back here for the inner values, which carries the NaN rule to any
// depth.
bool operator==(const Value& a, const Value& b) {
  if (a.m_data.index() != b.m_data.index()) {
    return false;
  }
  if (const double* x = a.as_float()) {
    double y = *b.as_float();
    return *x == y || (std::isnan(*x) && std::isnan(y));
  }
  return a.m_data == b.m_data;
}

Value resolve_plain_scalar(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return Value();
  }
  if (text == "true" || text == "True" || text == "TRUE") {
    return Value::boolean(true);
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    return Value::boolean(false);
  }
  // Tested before the sign is stripped, so "0o17" is 15 and "0x1F" is 31, but "-0x10" matches no
  // later form either and stays a string.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'x')) {
    std::string_view digits = text.substr(2);
    bool octal = text[1] == 'o';
    if (all_of(digits, octal ? is_octal_digit : is_hex_digit)) {
      if (auto value = parse_unsigned(digits, octal ? 8 : 16)) {
        return Value(Integer::from_unsigned(*value));
      }
      return Value(text);
    }
  }
  std::string_view unsigned_part = text;
  bool negative = false;
  if (!unsigned_part.empty() && (unsigned_part.front() == '-' || unsigned_part.front() == '+')) {
    negative = unsigned_part.front() == '-';
    unsigned_part.remove_prefix(1);
  }
  if (all_of(unsigned_part, is_digit)) {
    if (auto magnitude = parse_unsigned(unsigned_part, 10)) {
      if (!negative) {
        return Value(Integer::from_unsigned(*magnitude));
      }
      // The negative side reaches one further than the positive signed range. For
      // "-9223372036854775808" the magnitude is 2^63, and 0 minus it wraps to the bits of the
      // smallest signed value.
      constexpr std::uint64_t k_min_magnitude = std::uint64_t{1} << 63;
      if (*magnitude == 0) {
        return Value(Integer::from_unsigned(0));
      }
      if (*magnitude <= k_min_magnitude) {
        return Value(Integer::from_signed(static_cast<std::int64_t>(0 - *magnitude)));
      }
    }
    // Reached when the digits overflow 64 bits or a negative magnitude exceeds 2^63. The full text
    // is passed on, so the sign is kept.
    return Value::floating(parse_core_float(text));
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return Value::floating(negative ? -inf : inf);
  }
  // Compares the whole text, unlike the infinity test above: "-.inf" is a float, "-.nan" a string.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return Value::floating(std::numeric_limits<double>::quiet_NaN());
  }
  if (is_core_float(text)) {
    return Value::floating(parse_core_float(text));
  }
  return Value(text);
}

// NaN and infinity are handled first, so `shortest_float` is given finite values only.
std::string format_float(double value) {
  if (std::isnan(value)) {
    return ".nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-.inf" : ".inf";
  }
  return text::shortest_float(value);
}

std::string debug_notation(const Value& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

Value string_sequence(const std::vector<std::string>& texts) { return Value(Sequence(texts.begin(), texts.end())); }

}  // namespace kivo::yamlio
