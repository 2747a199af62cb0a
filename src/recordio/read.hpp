#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "types/ordered_map.hpp"

// Readers that turn a parsed document's values into records, written once
// for every format with a document model. A record reader is declared once,
// as a table of fields:
//
//   const tomlio::RecordReader<PackageInfo>& package_reader() {
//     static const auto reader = tomlio::RecordReader<PackageInfo>("PackageInfo", tomlio::UnknownKeys::Ignore,
//                                                                   tomlio::ArrayForm::ExtraIgnored)
//                                    .field("name", &PackageInfo::name, tomlio::Need::Required)
//                                    .field("version", &PackageInfo::version, tomlio::Need::Required)
//                                    .field("description", &PackageInfo::description);
//     return reader;
//   }
//   tomlio::TomlResult<PackageInfo> r = package_reader().read(value);
//
// Fields are converted with `read_value` overloads (the ones below, and any
// `read_value(const V&, T&)` found next to `T`), or with a reader function
// given to `field`. Errors carry the key path from the value read down to
// the failing value, and its place when the format knows places; callers
// above add their own keys with `within`. The texts are the same in every
// format ("missing field `x`", "invalid type: string \"x\", expected u32").
//
// A format takes part by specialising `DocumentTraits` for its value type
// (`tomlio/read.hpp`, `jsonio/read.hpp`); a value has `is_string`,
// `as_string`, `is_boolean`, `as_boolean`, `is_integer`, `is_float`,
// `as_float`, `is_array`, `items` and `members`, and a member `key` and
// `value`.
namespace kivo::recordio {

// What a format tells the readers about its values:
//
//   using Member;    // an entry of a map
//   using Error;     // with the constructors and `within`/`within_index`/`at` of `tomlio::TomlError`
//   using Position;  // what `within` and `at` take
//   // Whether `read_map` refuses a key met twice (a format whose parser lets one through).
//   static constexpr bool k_refuses_repeated_keys;
//   static bool is_null(const V&);  // absent, for an optional
//   static bool is_map(const V&);
//   static bool is_unit(const V&);  // the value of a unit variant in a one-key map
//   static std::optional<std::int64_t> to_int64(const V&);    // an integer, when it fits
//   static std::optional<std::uint64_t> to_uint64(const V&);  // a non-negative integer, when it fits
//   static Position position(const V&);
//   static Position key_position(const Member&);
//   static Error invalid_type(const V& found, std::string_view expected);
//   static Error invalid_value(const V& found, std::string_view expected);
//   static void skipped(const Member&);  // a map entry a record passes over unread
template <class V>
struct DocumentTraits;

template <class V>
concept Document = requires { typename DocumentTraits<V>::Error; };

template <class V>
using ReadError = typename DocumentTraits<V>::Error;

template <class V, class T>
using ReadResult = Result<T, ReadError<V>>;

template <class V>
using ReadStatus = Result<void, ReadError<V>>;

// "a string".
template <Document V>
ReadStatus<V> read_value(const V& value, std::string& out) {
  if (!value.is_string()) {
    return DocumentTraits<V>::invalid_type(value, "a string");
  }
  out = value.as_string();
  return {};
}

// "a boolean".
template <Document V>
ReadStatus<V> read_value(const V& value, bool& out) {
  if (!value.is_boolean()) {
    return DocumentTraits<V>::invalid_type(value, "a boolean");
  }
  out = value.as_boolean();
  return {};
}

// "i64": an integer that fits; a larger one is an invalid value.
template <Document V>
ReadStatus<V> read_value(const V& value, std::int64_t& out) {
  if (!value.is_integer()) {
    return DocumentTraits<V>::invalid_type(value, "i64");
  }
  std::optional<std::int64_t> number = DocumentTraits<V>::to_int64(value);
  if (!number) {
    return DocumentTraits<V>::invalid_value(value, "i64");
  }
  out = *number;
  return {};
}

// "i32": an integer from -2147483648 to 2147483647; others are invalid values.
template <Document V>
ReadStatus<V> read_value(const V& value, std::int32_t& out) {
  if (!value.is_integer()) {
    return DocumentTraits<V>::invalid_type(value, "i32");
  }
  std::optional<std::int64_t> number = DocumentTraits<V>::to_int64(value);
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return DocumentTraits<V>::invalid_value(value, "i32");
  }
  out = static_cast<std::int32_t>(*number);
  return {};
}

// "u32": an integer from 0 to 4294967295; others are invalid values.
template <Document V>
ReadStatus<V> read_value(const V& value, std::uint32_t& out) {
  if (!value.is_integer()) {
    return DocumentTraits<V>::invalid_type(value, "u32");
  }
  std::optional<std::uint64_t> number = DocumentTraits<V>::to_uint64(value);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return DocumentTraits<V>::invalid_value(value, "u32");
  }
  out = static_cast<std::uint32_t>(*number);
  return {};
}

// "u64": a non-negative integer.
template <Document V>
ReadStatus<V> read_value(const V& value, std::uint64_t& out) {
  if (!value.is_integer()) {
    return DocumentTraits<V>::invalid_type(value, "u64");
  }
  std::optional<std::uint64_t> number = DocumentTraits<V>::to_uint64(value);
  if (!number) {
    return DocumentTraits<V>::invalid_value(value, "u64");
  }
  out = *number;
  return {};
}

// "f64": a float or an integer.
template <Document V>
ReadStatus<V> read_value(const V& value, double& out) {
  if (value.is_float()) {
    out = value.as_float();
    return {};
  }
  if (value.is_integer()) {
    std::optional<std::int64_t> number = DocumentTraits<V>::to_int64(value);
    out = number ? static_cast<double>(*number) : static_cast<double>(*DocumentTraits<V>::to_uint64(value));
    return {};
  }
  return DocumentTraits<V>::invalid_type(value, "f64");
}

namespace detail {
// Every system call would end a path at the NUL: it would name another
// file than the one written.
template <Document V>
ReadStatus<V> refuse_nul(const V& value) {
  if (value.as_string().find('\0') != std::string::npos) {
    return DocumentTraits<V>::invalid_value(value, "a path without NUL characters");
  }
  return {};
}
}  // namespace detail

// "path string": a string taken as a path, unchanged; one holding a NUL
// character is an invalid value, "expected a path without NUL characters".
template <Document V>
ReadStatus<V> read_value(const V& value, std::filesystem::path& out) {
  if (!value.is_string()) {
    return DocumentTraits<V>::invalid_type(value, "path string");
  }
  KIVO_TRY_VOID(detail::refuse_nul(value));
  out = std::filesystem::path(value.as_string());
  return {};
}

// A path kept as text: "a string" without NUL characters.
template <Document V>
ReadStatus<V> read_path_text(const V& value, std::string& out) {
  KIVO_TRY_VOID(read_value(value, out));
  return detail::refuse_nul(value);
}

// Any value, copied unconverted.
template <Document V>
ReadStatus<V> read_value(const V& value, V& out) {
  out = value;
  return {};
}

// A null value (in a format that has one) is absent; any other is read as `T`.
template <Document V, class T>
ReadStatus<V> read_value(const V& value, std::optional<T>& out);
template <Document V, class T>
ReadStatus<V> read_value(const V& value, std::vector<T>& out);
template <Document V, class T>
ReadStatus<V> read_value(const V& value, types::OrderedMap<T>& out);

namespace detail {
// Calls a reader of either form: `ReadStatus<V>(const V&, T&)` or `ReadResult<V, T>(const V&)`.
template <class V, class T, class Fn>
ReadStatus<V> call_reader(Fn& read, const V& value, T& out) {
  if constexpr (std::is_invocable_v<Fn&, const V&, T&>) {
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
  template <class V, class T>
  ReadStatus<V> operator()(const V& value, T& out) const {
    return read_value(value, out);
  }
};
}  // namespace detail

// An array ("a sequence") whose elements are read with `read_item`, in order.
// An element's error names its index.
template <Document V, class T, class Fn>
ReadStatus<V> read_list(const V& value, std::vector<T>& out, Fn&& read_item) {
  if (!value.is_array()) {
    return DocumentTraits<V>::invalid_type(value, "a sequence");
  }
  std::vector<T> items;
  items.reserve(value.items().size());
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    const V& item = value.items()[i];
    T element{};
    ReadStatus<V> status = detail::call_reader(read_item, item, element);
    if (!status) {
      ReadError<V> error = std::move(status).error();
      error.within_index(i, DocumentTraits<V>::position(item));
      return error;
    }
    items.push_back(std::move(element));
  }
  out = std::move(items);
  return {};
}

// A map read entry by entry in document order; each value is read with
// `read_item` and an entry's error names its key. Where the format lets a
// repeated key through, the second one is "duplicate field `key`".
template <Document V, class T, class Fn>
ReadStatus<V> read_map(const V& value, types::OrderedMap<T>& out, Fn&& read_item) {
  using Traits = DocumentTraits<V>;
  if (!Traits::is_map(value)) {
    return Traits::invalid_type(value, "a map");
  }
  types::OrderedMap<T> map;
  for (const auto& member : value.members()) {
    if constexpr (Traits::k_refuses_repeated_keys) {
      if (map.contains(member.key)) {
        ReadError<V> error = ReadError<V>::duplicate_field(member.key);
        error.within(member.key, Traits::key_position(member));
        return error;
      }
    }
    T element{};
    ReadStatus<V> status = detail::call_reader(read_item, member.value, element);
    if (!status) {
      ReadError<V> error = std::move(status).error();
      error.within(member.key, Traits::position(member.value));
      return error;
    }
    map.insert_or_assign(member.key, std::move(element));
  }
  out = std::move(map);
  return {};
}

template <Document V, class T>
ReadStatus<V> read_value(const V& value, std::optional<T>& out) {
  if (DocumentTraits<V>::is_null(value)) {
    out.reset();
    return {};
  }
  T inner{};
  ReadStatus<V> status = read_value(value, inner);
  if (!status) {
    return status;
  }
  out = std::move(inner);
  return {};
}

template <Document V, class T>
ReadStatus<V> read_value(const V& value, std::vector<T>& out) {
  return read_list(value, out, detail::DefaultReader{});
}

template <Document V, class T>
ReadStatus<V> read_value(const V& value, types::OrderedMap<T>& out) {
  return read_map(value, out, detail::DefaultReader{});
}

// How an enumeration may be spelled.
enum class VariantForm : std::uint8_t {
  // A string equal to one of the names.
  NameOnly,
  // That, or a map with exactly one key, a name, whose value is the format's
  // unit (an empty table in TOML, null in JSON).
  NameOrMap,
  // A name, or a non-negative integer taken as the variant's position
  // (the form of a tag field); a position past the last is "invalid value:
  // integer `n`, expected variant index 0 <= i < N".
  NameOrIndex,
};

// The index in `names` of the variant that `value` names. An unknown name is
// "unknown variant `x`, expected one of ..."; a map of the wrong size is
// "wanted exactly 1 element, found 0 elements" or "..., more than 1 element";
// any other value is an invalid type, expected "string only" (`NameOrIndex`:
// "variant identifier"). Defined in `recordio/read_impl.hpp`.
template <Document V>
ReadResult<V, std::size_t> read_variant(const V& value, std::span<const std::string_view> names,
                                        VariantForm form = VariantForm::NameOnly);

// `read_variant` into an enumeration whose values are 0, 1, ... in `names` order.
template <Document V, class E, std::size_t N>
ReadStatus<V> read_enum(const V& value, E& out, const std::array<std::string_view, N>& names,
                        VariantForm form = VariantForm::NameOnly) {
  ReadResult<V, std::size_t> index = read_variant(value, std::span<const std::string_view>(names), form);
  if (!index) {
    return std::move(index).error();
  }
  out = static_cast<E>(*index);
  return {};
}

enum class Need : std::uint8_t { Optional, Required };

// What a record does with a key it does not know.
enum class UnknownKeys : std::uint8_t {
  // Skips it with its value, unexamined.
  Ignore,
  // "unknown field `x`, expected one of `a`, `b`" listing the fields in order.
  Refuse,
  // Hands it to the caller (`SetAside`), for a record flattened into this one.
  SetAside,
};

// Whether a record may also be given as an array of its values in field order.
enum class ArrayForm : std::uint8_t {
  // Only a map: an array is an invalid type.
  Refused,
  // Elements after the last field are not looked at.
  ExtraIgnored,
  // More elements than fields: "invalid length {n}, expected fewer elements in array".
  ExtraRefused,
  // One element per field, an optional field's too, and no more: a short
  // array is "invalid length ..., expected struct Name with N elements", a
  // long one as for `ExtraRefused`.
  Exact,
};

// The names, spellings and rules of a record's fields, whatever the format.
class FieldTable {
 public:
  FieldTable(std::string name, UnknownKeys unknown, ArrayForm array_form);

  std::size_t add_field(std::string key, Need need);
  // A second spelling of the last field added.
  void add_spelling(std::string spelling);

  const std::string& name() const { return m_name; }
  std::size_t field_count() const { return m_fields.size(); }
  // "struct Name", the expected text of an invalid type.
  std::string expected() const;
  // "struct Name with 5 elements" ("1 element"), the expected text of a short array.
  std::string expected_elements() const;

  // The field `key` fills under any of its spellings.
  std::optional<std::size_t> find_field(std::string_view key) const;
  const std::string& field_key(std::size_t field) const { return m_fields[field].key; }
  Need field_need(std::size_t field) const { return m_fields[field].need; }
  // The first spelling of every field, in field order.
  std::vector<std::string_view> field_keys() const;
  UnknownKeys unknown_keys() const { return m_unknown; }
  ArrayForm array_form() const { return m_array_form; }
  // In the array form: whether `field` must have its element, and whether
  // elements past the last field are refused.
  bool needs_element(std::size_t field) const {
    return m_array_form == ArrayForm::Exact || m_fields[field].need == Need::Required;
  }
  bool refuses_extra_elements() const {
    return m_array_form == ArrayForm::ExtraRefused || m_array_form == ArrayForm::Exact;
  }

 private:
  struct Field {
    std::string key;
    std::vector<std::string> spellings;
    Need need;
  };

  std::string m_name;
  UnknownKeys m_unknown;
  ArrayForm m_array_form;
  std::vector<Field> m_fields;
};

// The entries of a map that a `UnknownKeys::SetAside` record did not know,
// in document order; they point into the value that was read.
template <Document V>
struct SetAside {
  typename DocumentTraits<V>::Position table_position{};
  std::vector<const typename DocumentTraits<V>::Member*> members;
};

// The untyped core of `RecordReader`: its field table and the reading
// algorithm. Defined in `recordio/read_impl.hpp`, instantiated once per
// format.
template <Document V>
class RecordShape : public FieldTable {
 public:
  using Member = typename DocumentTraits<V>::Member;
  using Position = typename DocumentTraits<V>::Position;
  using Visit = std::function<ReadStatus<V>(std::size_t field, const V& value)>;

  RecordShape(std::string name, UnknownKeys unknown, ArrayForm array_form)
      : FieldTable(std::move(name), unknown, array_form) {}

  // A map: its keys are taken in document order and matched against every
  // spelling of the fields. A field met twice is "duplicate field `key`" (its
  // first spelling); after the last key, the first required field not met is
  // "missing field `key`". An array, where allowed: element N is field N; a
  // required field without an element is "invalid length N, expected struct
  // Name with M elements". Any other value: "invalid type: ..., expected
  // struct Name". `visit` converts one field's value; its errors gain the key
  // (or the index) and the value's position.
  ReadStatus<V> read(const V& value, const Visit& visit, SetAside<V>* rest) const;

  // Reads the fields from another record's set-aside entries, by the same
  // map rules; unknown entries follow this record's own `UnknownKeys` (a
  // set-aside record drops them).
  ReadStatus<V> read_set_aside(const SetAside<V>& rest, const Visit& visit) const;

 private:
  ReadStatus<V> read_members(std::span<const Member* const> members, Position table_position, const Visit& visit,
                             SetAside<V>* rest) const;
  ReadStatus<V> read_array(const V& value, const Visit& visit) const;
};

// A record `R` read from a map (or, where allowed, an array). Fields are
// declared in the record's order, which is the order of its positional form,
// of its required-field checks and of the names in its unknown-field error.
// An absent optional field keeps the value it has in `R{}` (its default);
// so does a `std::optional` one given as the format's null.
template <Document V, class R>
class RecordReader {
 public:
  using FieldReader = std::function<ReadStatus<V>(const V& value, R& out)>;

  explicit RecordReader(std::string name, UnknownKeys unknown = UnknownKeys::Ignore,
                        ArrayForm array_form = ArrayForm::Refused)
      : m_shape(std::move(name), unknown, array_form) {}

  // A field converted by `read_value` into `member`.
  template <class M>
  RecordReader& field(std::string key, M R::*member, Need need = Need::Optional) {
    return add(std::move(key), need, [member](const V& value, R& out) { return read_value(value, out.*member); });
  }

  // A field converted by `reader` (`ReadStatus<V>(const V&, M&)` or `ReadResult<V, M>(const V&)`).
  template <class M, class Fn>
    requires(std::is_invocable_v<Fn&, const V&, M&> || std::is_invocable_v<Fn&, const V&>)
  RecordReader& field(std::string key, M R::*member, Fn reader, Need need = Need::Optional) {
    return add(std::move(key), need,
               [member, reader](const V& value, R& out) mutable {
                 return detail::call_reader(reader, value, out.*member);
               });
  }

  // A field whose reader fills the record itself.
  RecordReader& custom_field(std::string key, FieldReader read, Need need = Need::Optional) {
    return add(std::move(key), need, std::move(read));
  }

  // A second spelling of the last field declared; giving both is a duplicate field.
  RecordReader& also_spelled(std::string spelling) {
    m_shape.add_spelling(std::move(spelling));
    return *this;
  }

  ReadResult<V, R> read(const V& value) const {
    R out{};
    ReadStatus<V> status = read_into(value, out);
    if (!status) {
      return std::move(status).error();
    }
    return out;
  }

  // Reads into `out`, whose fields keep their values where the input has none.
  // With `UnknownKeys::SetAside`, the entries this record does not know go to `rest`.
  ReadStatus<V> read_into(const V& value, R& out, SetAside<V>* rest = nullptr) const {
    return m_shape.read(value, visitor(out), rest);
  }

  ReadStatus<V> read_set_aside(const SetAside<V>& rest, R& out) const {
    return m_shape.read_set_aside(rest, visitor(out));
  }

  const RecordShape<V>& shape() const { return m_shape; }

 private:
  RecordReader& add(std::string key, Need need, FieldReader read) {
    m_shape.add_field(std::move(key), need);
    m_readers.push_back(std::move(read));
    return *this;
  }

  typename RecordShape<V>::Visit visitor(R& out) const {
    return [this, &out](std::size_t field, const V& value) { return m_readers[field](value, out); };
  }

  RecordShape<V> m_shape;
  std::vector<FieldReader> m_readers;
};

}  // namespace kivo::recordio
