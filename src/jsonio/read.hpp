#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"
#include "tomlio/read.hpp"
#include "types/ordered_map.hpp"

// Readers that turn `jsonio::Value`s into records, by the rules and with the
// texts of the TOML record readers (`tomlio/read.hpp`), so a record stored in
// both formats is read alike:
//
//   const jsonio::RecordReader<Entry>& entry_reader() {
//     static const auto reader = jsonio::RecordReader<Entry>("Entry")
//                                    .field("name", &Entry::name, jsonio::Need::Required)
//                                    .field("note", &Entry::note);  // std::optional: null counts as absent
//     return reader;
//   }
//   KIVO_TRY(jsonio::Value document, jsonio::parse(text));
//   jsonio::JsonResult<Entry> entry = entry_reader().read(document);
//
// A field met twice in one object is "duplicate field `x`"; `read_map`
// refuses a repeated key the same way. Errors carry the key path down to the
// failing value.
namespace kivo::jsonio {

using tomlio::ArrayForm;
using tomlio::Need;
using tomlio::UnknownKeys;

// "a string".
JsonStatus read_value(const Value& value, std::string& out);
// "a boolean".
JsonStatus read_value(const Value& value, bool& out);
// "i64": an integer that fits; a larger one is an invalid value.
JsonStatus read_value(const Value& value, std::int64_t& out);
// "u32": an integer from 0 to 4294967295; others are invalid values.
JsonStatus read_value(const Value& value, std::uint32_t& out);
// "u64": a non-negative integer.
JsonStatus read_value(const Value& value, std::uint64_t& out);
// "f64": a float or an integer.
JsonStatus read_value(const Value& value, double& out);
// Any value, copied unconverted.
JsonStatus read_value(const Value& value, Value& out);

// null is absent; any other value is read as `T`.
template <class T>
JsonStatus read_value(const Value& value, std::optional<T>& out);
template <class T>
JsonStatus read_value(const Value& value, std::vector<T>& out);
template <class T>
JsonStatus read_value(const Value& value, types::OrderedMap<T>& out);

namespace detail {
template <class T, class Fn>
JsonStatus call_reader(Fn& read, const Value& value, T& out) {
  if constexpr (std::is_invocable_v<Fn&, const Value&, T&>) {
    return read(value, out);
  } else {
    auto result = read(value);
    if (!result) {
      return std::move(result).error();
    }
    out = std::move(result).value();
    return {};
  }
}

struct DefaultReader {
  template <class T>
  JsonStatus operator()(const Value& value, T& out) const {
    return read_value(value, out);
  }
};
}  // namespace detail

// An array ("a sequence") whose elements are read with `read_item`
// (`JsonStatus(const Value&, T&)` or `JsonResult<T>(const Value&)`), in
// order. An element's error names its index.
template <class T, class Fn>
JsonStatus read_list(const Value& value, std::vector<T>& out, Fn&& read_item) {
  if (!value.is_array()) {
    return invalid_type(value, "a sequence");
  }
  std::vector<T> items;
  items.reserve(value.items().size());
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    T element{};
    JsonStatus status = detail::call_reader(read_item, value.items()[i], element);
    if (!status) {
      JsonError error = std::move(status).error();
      error.within_index(i);
      return error;
    }
    items.push_back(std::move(element));
  }
  out = std::move(items);
  return {};
}

// An object ("a map") read member by member in document order; each value
// is read with `read_item`, an entry's error names its key, and a key met a
// second time is "duplicate field `key`".
template <class T, class Fn>
JsonStatus read_map(const Value& value, types::OrderedMap<T>& out, Fn&& read_item) {
  if (!value.is_object()) {
    return invalid_type(value, "a map");
  }
  types::OrderedMap<T> map;
  for (const Member& member : value.members()) {
    if (map.contains(member.key)) {
      JsonError error = JsonError::duplicate_field(member.key);
      error.within(member.key);
      return error;
    }
    T element{};
    JsonStatus status = detail::call_reader(read_item, member.value, element);
    if (!status) {
      JsonError error = std::move(status).error();
      error.within(member.key);
      return error;
    }
    map.insert_or_assign(member.key, std::move(element));
  }
  out = std::move(map);
  return {};
}

template <class T>
JsonStatus read_value(const Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  JsonStatus status = read_value(value, inner);
  if (!status) {
    return status;
  }
  out = std::move(inner);
  return {};
}

template <class T>
JsonStatus read_value(const Value& value, std::vector<T>& out) {
  return read_list(value, out, detail::DefaultReader{});
}

template <class T>
JsonStatus read_value(const Value& value, types::OrderedMap<T>& out) {
  return read_map(value, out, detail::DefaultReader{});
}

// How an enumeration may be spelled in JSON.
enum class VariantForm : std::uint8_t {
  // A string equal to one of the names.
  NameOnly,
  // That, or an object with exactly one member, a name, whose value is null.
  NameOrObject,
  // A name, or a non-negative integer taken as the variant's position
  // (the form of a tag field); a position past the last is "invalid value:
  // integer `n`, expected variant index 0 <= i < N".
  NameOrIndex,
};

// The index in `names` of the variant that `value` names. An unknown name is
// "unknown variant `x`, expected ..."; an object of the wrong size is "wanted
// exactly 1 element, found 0 elements" or "..., more than 1 element"; any
// other value is an invalid type, expected "string only" (`NameOrIndex`:
// "variant identifier").
JsonResult<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names,
                                     VariantForm form = VariantForm::NameOnly);

// `read_variant` into an enumeration whose values are 0, 1, ... in `names` order.
template <class E, std::size_t N>
JsonStatus read_enum(const Value& value, E& out, const std::array<std::string_view, N>& names,
                     VariantForm form = VariantForm::NameOnly) {
  JsonResult<std::size_t> index = read_variant(value, names, form);
  if (!index) {
    return std::move(index).error();
  }
  out = static_cast<E>(*index);
  return {};
}

// The members of an object that a `UnknownKeys::SetAside` record did not
// know, in document order; they point into the value that was read.
struct SetAside {
  std::vector<const Member*> members;
};

// The untyped core of `RecordReader`: the field table of the TOML reader
// (`tomlio::RecordShape`, with its names and texts), read by the same rules
// over JSON objects and arrays.
class RecordShape {
 public:
  using Visit = std::function<JsonStatus(std::size_t field, const Value& value)>;

  RecordShape(std::string name, UnknownKeys unknown, ArrayForm array_form);

  void add_field(std::string key, Need need) { m_table.add_field(std::move(key), need); }

  const std::string& name() const { return m_table.name(); }
  // "struct Name".
  std::string expected() const { return m_table.expected(); }

  // An object: members in document order; a field met twice is "duplicate
  // field `key`"; after the last member the first required field not met is
  // "missing field `key`". An array, where allowed: element N is field N,
  // with the TOML reader's length texts. Any other value: "invalid type:
  // ..., expected struct Name".
  JsonStatus read(const Value& value, const Visit& visit, SetAside* rest) const;
  // Reads the fields from another record's set-aside members by the same
  // object rules.
  JsonStatus read_set_aside(const SetAside& rest, const Visit& visit) const;

 private:
  JsonStatus read_members(std::span<const Member* const> members, const Visit& visit, SetAside* rest) const;
  JsonStatus read_array(const Value& value, const Visit& visit) const;

  tomlio::RecordShape m_table;
};

// A record `R` read from an object (or, where allowed, an array), declared
// as `tomlio::RecordReader` is. An absent optional field keeps its value in
// `R{}`; so does one given as null when its type is a `std::optional`.
template <class R>
class RecordReader {
 public:
  using FieldReader = std::function<JsonStatus(const Value& value, R& out)>;

  explicit RecordReader(std::string name, UnknownKeys unknown = UnknownKeys::Ignore,
                        ArrayForm array_form = ArrayForm::Refused)
      : m_shape(std::move(name), unknown, array_form) {}

  template <class M>
  RecordReader& field(std::string key, M R::*member, Need need = Need::Optional) {
    return add(std::move(key), need, [member](const Value& value, R& out) { return read_value(value, out.*member); });
  }

  template <class M, class Fn>
    requires(std::is_invocable_v<Fn&, const Value&, M&> || std::is_invocable_v<Fn&, const Value&>)
  RecordReader& field(std::string key, M R::*member, Fn read, Need need = Need::Optional) {
    return add(std::move(key), need,
               [member, read](const Value& value, R& out) mutable { return detail::call_reader(read, value, out.*member); });
  }

  RecordReader& custom_field(std::string key, FieldReader read, Need need = Need::Optional) {
    return add(std::move(key), need, std::move(read));
  }

  JsonResult<R> read(const Value& value) const {
    R out{};
    JsonStatus status = read_into(value, out);
    if (!status) {
      return std::move(status).error();
    }
    return out;
  }

  JsonStatus read_into(const Value& value, R& out, SetAside* rest = nullptr) const {
    return m_shape.read(value, visitor(out), rest);
  }

  JsonStatus read_set_aside(const SetAside& rest, R& out) const { return m_shape.read_set_aside(rest, visitor(out)); }

  const RecordShape& shape() const { return m_shape; }

 private:
  RecordReader& add(std::string key, Need need, FieldReader read) {
    m_shape.add_field(std::move(key), need);
    m_readers.push_back(std::move(read));
    return *this;
  }

  RecordShape::Visit visitor(R& out) const {
    return [this, &out](std::size_t field, const Value& value) { return m_readers[field](value, out); };
  }

  RecordShape m_shape;
  std::vector<FieldReader> m_readers;
};

}  // namespace kivo::jsonio
