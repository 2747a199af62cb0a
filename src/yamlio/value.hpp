#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The YAML value model shared by front matter, model policy rules and the
// compiler. It is our own: no YAML library type leaves `yamlio/codec.cpp`.
//
// Plain scalars are typed by the YAML 1.2 core schema (`resolve_plain_scalar`);
// quoted and block scalars are strings; a node with an explicit tag (anything
// but the non-specific "?" and "!") is a `Tagged` value around what the node
// would be without the tag.
namespace kivo::yamlio {

class Value;
struct Entry;

// Ahead of the types it names: g++ -Wshadow takes a scoped enumerator
// declared after the `Sequence` alias for one that hides it.
enum class Kind : std::uint8_t { Null, Bool, Integer, Float, String, Sequence, Mapping, Tagged };

using Sequence = std::vector<Value>;

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// A whole number from -2^63 to 2^64-1, the range of the core schema we keep.
class Integer {
 public:
  Integer() = default;
  static Integer from_signed(std::int64_t value);
  static Integer from_unsigned(std::uint64_t value);

  bool is_negative() const { return m_negative; }
  // None when the value does not fit.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Decimal, with a leading '-' for negative values.
  std::string to_string() const;

  friend bool operator==(const Integer&, const Integer&) = default;

 private:
  bool m_negative = false;
  // The value itself when non-negative, its two's complement bits otherwise.
  std::uint64_t m_bits = 0;
};

// An ordered mapping: entries keep the order they were added in. Keys may be
// any value; the string lookups match keys that are untagged strings.
class Mapping {
 public:
  // These and the three accessors are defined below `Entry`: the entry type
  // must be complete first.
  Mapping();
  Mapping(const Mapping& other);
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(const Mapping& other);
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping();

  bool empty() const;
  std::size_t size() const;
  const std::vector<Entry>& entries() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  const Value* find_key(const Value& key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces the value of an equal key in its place, or appends the entry.
  void set(std::string_view key, Value value);
  void set_key(Value key, Value value);

  // Appends without looking for an equal key: for builders that have ruled
  // duplicates out themselves.
  void push_back(Value key, Value value);

  // Removes the key and moves the last entry into its place; every other
  // entry keeps its position. Returns the removed value.
  std::optional<Value> swap_remove(std::string_view key);

  friend bool operator==(const Mapping& a, const Mapping& b);

 private:
  std::vector<Entry> m_entries;
};

// A value with an explicit tag, kept as written: "!local", "!!core" or
// "!<verbatim>". A YAML node has one tag at most, so the inner value is never
// itself tagged (a broken invariant aborts).
class Tagged {
 public:
  Tagged(std::string tag, Value value);
  Tagged(const Tagged& other);
  Tagged(Tagged&& other) noexcept = default;
  Tagged& operator=(const Tagged& other);
  Tagged& operator=(Tagged&& other) noexcept = default;
  ~Tagged();

  const std::string& tag() const { return m_tag; }
  const Value& value() const { return *m_value; }
  Value& value() { return *m_value; }

  friend bool operator==(const Tagged& a, const Tagged& b);

 private:
  std::string m_tag;
  std::unique_ptr<Value> m_value;
};

class Value {
 public:
  Value() = default;
  Value(Null) {}
  Value(Integer value) : m_data(value) {}
  Value(std::string value) : m_data(std::move(value)) {}
  Value(std::string_view value) : m_data(std::string(value)) {}
  Value(const char* value) : m_data(std::string(value)) {}
  Value(Sequence value) : m_data(std::move(value)) {}
  Value(Mapping value) : m_data(std::move(value)) {}
  Value(Tagged value) : m_data(std::move(value)) {}
  // Named, so that a literal never turns into a boolean by accident.
  static Value boolean(bool value);
  static Value integer(std::int64_t value) { return Value(Integer::from_signed(value)); }
  static Value floating(double value);

  Kind kind() const { return static_cast<Kind>(m_data.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each is null unless the value is of that kind; none looks through a tag.
  const bool* as_bool() const { return std::get_if<bool>(&m_data); }
  const Integer* as_integer() const { return std::get_if<Integer>(&m_data); }
  const double* as_float() const { return std::get_if<double>(&m_data); }
  const std::string* as_string() const { return std::get_if<std::string>(&m_data); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&m_data); }
  Sequence* as_sequence() { return std::get_if<Sequence>(&m_data); }
  const Mapping* as_mapping() const { return std::get_if<Mapping>(&m_data); }
  Mapping* as_mapping() { return std::get_if<Mapping>(&m_data); }
  const Tagged* as_tagged() const { return std::get_if<Tagged>(&m_data); }
  Tagged* as_tagged() { return std::get_if<Tagged>(&m_data); }

  // The value inside a tag, or this value when it has none.
  const Value& untagged() const;

  // Structural equality; floats compare by value, and NaN equals NaN so that
  // a mapping's keys stay comparable.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<Null, bool, Integer, double, std::string, Sequence, Mapping, Tagged> m_data;
};

struct Entry {
  Value key;
  Value value;
};

inline Mapping::Mapping() = default;
inline Mapping::Mapping(const Mapping& other) = default;
inline Mapping::Mapping(Mapping&& other) noexcept = default;
inline Mapping& Mapping::operator=(const Mapping& other) = default;
inline Mapping& Mapping::operator=(Mapping&& other) noexcept = default;
inline Mapping::~Mapping() = default;
inline bool Mapping::empty() const { return m_entries.empty(); }
inline std::size_t Mapping::size() const { return m_entries.size(); }
inline const std::vector<Entry>& Mapping::entries() const { return m_entries; }

// The core-schema type of a plain scalar's text: null ("", "~", "null",
// "Null", "NULL"), boolean ("true", "True", "TRUE" and the false forms),
// integer (decimal with an optional sign, "0o" octal, "0x" hexadecimal),
// float (decimal with a fraction or an exponent, ".inf", ".nan" and their
// case forms), and a string for everything else. A decimal integer beyond
// the kept range is read as a float; an octal or hexadecimal one as a string.
Value resolve_plain_scalar(std::string_view text);

// A float in a form that reads back as the same float: ".inf", "-.inf",
// ".nan", or the shortest decimal form with ".0" added when it would read as
// an integer.
std::string format_float(double value);

// The notation messages use for a value that is not a string: Null,
// Bool(true), Number(1.5), String("a\n"), Sequence [..], Mapping {k: v},
// TaggedValue { tag: !t, value: .. }.
std::string debug_notation(const Value& value);

// A sequence of the strings `texts`, in their order.
Value string_sequence(const std::vector<std::string>& texts);

}  // namespace kivo::yamlio
