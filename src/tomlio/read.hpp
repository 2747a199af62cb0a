#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// Readers that turn `tomlio::Value`s into records, with the reader's standard
// error texts. A record reader is declared once, as a table of fields:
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
// Fields are converted with `read_value` overloads (the built-in ones below,
// and any `read_value(const tomlio::Value&, T&)` found next to `T`), or with a
// reader function given to `field`. Errors carry the key path from the value
// read down to the failing one; callers above add their own keys with
// `TomlError::within`.
namespace kivo::tomlio {

// "a string".
TomlStatus read_value(const Value& value, std::string& out);
// "a boolean".
TomlStatus read_value(const Value& value, bool& out);
// "i64": any TOML integer.
TomlStatus read_value(const Value& value, std::int64_t& out);
// "i32": an integer from -2147483648 to 2147483647; others are invalid values.
TomlStatus read_value(const Value& value, std::int32_t& out);
// "u32": an integer from 0 to 4294967295; others are invalid values.
TomlStatus read_value(const Value& value, std::uint32_t& out);
// "u64": a non-negative integer.
TomlStatus read_value(const Value& value, std::uint64_t& out);
// "f64": a float or an integer.
TomlStatus read_value(const Value& value, double& out);
// "path string": a string taken as a path, unchanged; one holding a NUL
// character is an invalid value, "expected a path without NUL characters".
TomlStatus read_value(const Value& value, std::filesystem::path& out);
// A path kept as text: "a string" without NUL characters.
TomlStatus read_path_text(const Value& value, std::string& out);
// Any value, copied unconverted.
TomlStatus read_value(const Value& value, Value& out);

template <class T>
TomlStatus read_value(const Value& value, std::optional<T>& out);
template <class T>
TomlStatus read_value(const Value& value, std::vector<T>& out);
template <class T>
TomlStatus read_value(const Value& value, types::OrderedMap<T>& out);

namespace detail {
// Calls a reader of either form: `TomlStatus(const Value&, T&)` or `TomlResult<T>(const Value&)`.
template <class T, class Fn>
TomlStatus call_reader(Fn& read, const Value& value, T& out) {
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
  TomlStatus operator()(const Value& value, T& out) const {
    return read_value(value, out);
  }
};
}  // namespace detail

// An array ("a sequence") whose elements are read with `read_item`, in order.
// An element's error names its index.
template <class T, class Fn>
TomlStatus read_list(const Value& value, std::vector<T>& out, Fn&& read_item) {
  if (!value.is_array()) {
    return TomlError::invalid_type(value, "a sequence");
  }
  std::vector<T> items;
  items.reserve(value.items().size());
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    const Value& item = value.items()[i];
    T element{};
    TomlStatus status = detail::call_reader(read_item, item, element);
    if (!status) {
      TomlError error = std::move(status).error();
      error.within_index(i, item.position());
      return error;
    }
    items.push_back(std::move(element));
  }
  out = std::move(items);
  return {};
}

// A table ("a map") read entry by entry in document order; each value is read
// with `read_item` and an entry's error names its key.
template <class T, class Fn>
TomlStatus read_map(const Value& value, types::OrderedMap<T>& out, Fn&& read_item) {
  if (!value.is_table()) {
    return TomlError::invalid_type(value, "a map");
  }
  types::OrderedMap<T> map;
  for (const Member& member : value.members()) {
    T element{};
    TomlStatus status = detail::call_reader(read_item, member.value, element);
    if (!status) {
      TomlError error = std::move(status).error();
      error.within(member.key, member.value.position());
      return error;
    }
    map.insert_or_assign(member.key, std::move(element));
  }
  out = std::move(map);
  return {};
}

template <class T>
TomlStatus read_value(const Value& value, std::optional<T>& out) {
  T inner{};
  TomlStatus status = read_value(value, inner);
  if (!status) {
    return status;
  }
  out = std::move(inner);
  return {};
}

template <class T>
TomlStatus read_value(const Value& value, std::vector<T>& out) {
  return read_list(value, out, detail::DefaultReader{});
}

template <class T>
TomlStatus read_value(const Value& value, types::OrderedMap<T>& out) {
  return read_map(value, out, detail::DefaultReader{});
}

// How an enumeration may be spelled.
enum class VariantForm : std::uint8_t {
  // A string equal to one of the names.
  NameOnly,
  // That, or a table with exactly one key, a name, whose value is an empty table.
  NameOrTable,
};

// The index in `names` of the variant that `value` names. An unknown name is
// "unknown variant `x`, expected one of ..."; a table of the wrong size is
// "wanted exactly 1 element, found 0 elements" or "..., more than 1 element";
// any other value is an invalid type, expected "string only".
TomlResult<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names,
                                     VariantForm form = VariantForm::NameOnly);

// `read_variant` into an enumeration whose values are 0, 1, ... in `names` order.
template <class E, std::size_t N>
TomlStatus read_enum(const Value& value, E& out, const std::array<std::string_view, N>& names,
                     VariantForm form = VariantForm::NameOnly) {
  TomlResult<std::size_t> index = read_variant(value, names, form);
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
  // Only a table: an array is an invalid type.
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

// The entries of a table that a `UnknownKeys::SetAside` record did not know,
// in document order; they point into the value that was read.
struct SetAside {
  Position table_position;
  std::vector<const Member*> members;
};

// While one lives, the entries that record readers on this thread pass over
// unread (a record's unknown keys under `UnknownKeys::Ignore`, set-aside
// entries a record drops) are noted, so that a writer replacing a document
// can tell what it loses. Scopes nest; the innermost one takes the notes.
class SkippedEntries {
 public:
  SkippedEntries();
  ~SkippedEntries();
  SkippedEntries(const SkippedEntries&) = delete;
  SkippedEntries& operator=(const SkippedEntries&) = delete;

  // Whether `member`, an entry of the value read, was passed over.
  bool contains(const Member& member) const;

  // For a reader that passes over an entry itself; nothing without a scope.
  static void note(const Member& member);

 private:
  std::set<const Member*> m_members;
  SkippedEntries* m_outer;
};

// The untyped core of `RecordReader`: the names, spellings and rules of a
// record's fields, and the reading algorithm.
class RecordShape {
 public:
  using Visit = std::function<TomlStatus(std::size_t field, const Value& value)>;

  RecordShape(std::string name, UnknownKeys unknown, ArrayForm array_form);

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

  // A table: its keys are taken in document order and matched against every
  // spelling of the fields. A field met twice is "duplicate field `key`" (its
  // first spelling); after the last key, the first required field not met is
  // "missing field `key`". An array, where allowed: element N is field N; a
  // required field without an element is "invalid length N, expected struct
  // Name with M elements". Any other value: "invalid type: ..., expected
  // struct Name". `visit` converts one field's value; its errors gain the key
  // (or the index) and the value's position.
  TomlStatus read(const Value& value, const Visit& visit, SetAside* rest) const;

  // Reads the fields from another record's set-aside entries, by the same
  // table rules; unknown entries follow this record's own `UnknownKeys` (a
  // set-aside record drops them).
  TomlStatus read_set_aside(const SetAside& rest, const Visit& visit) const;

 private:
  struct Field {
    std::string key;
    std::vector<std::string> spellings;
    Need need;
  };

  TomlStatus read_members(std::span<const Member* const> members, Position table_position, const Visit& visit,
                          SetAside* rest) const;
  TomlStatus read_array(const Value& value, const Visit& visit) const;

  std::string m_name;
  UnknownKeys m_unknown;
  ArrayForm m_array_form;
  std::vector<Field> m_fields;
};

// A record `R` read from a table (or, where allowed, an array). Fields are
// declared in the record's order, which is the order of its positional form,
// of its required-field checks and of the names in its unknown-field error.
// An absent optional field keeps the value it has in `R{}` (its default).
template <class R>
class RecordReader {
 public:
  using FieldReader = std::function<TomlStatus(const Value& value, R& out)>;

  explicit RecordReader(std::string name, UnknownKeys unknown = UnknownKeys::Ignore,
                        ArrayForm array_form = ArrayForm::Refused)
      : m_shape(std::move(name), unknown, array_form) {}

  // A field converted by `read_value` into `member`.
  template <class M>
  RecordReader& field(std::string key, M R::*member, Need need = Need::Optional) {
    return add(std::move(key), need, [member](const Value& value, R& out) { return read_value(value, out.*member); });
  }

  // A field converted by `read` (`TomlStatus(const Value&, M&)` or `TomlResult<M>(const Value&)`).
  template <class M, class Fn>
    requires(std::is_invocable_v<Fn&, const Value&, M&> || std::is_invocable_v<Fn&, const Value&>)
  RecordReader& field(std::string key, M R::*member, Fn read, Need need = Need::Optional) {
    return add(std::move(key), need,
               [member, read](const Value& value, R& out) mutable { return detail::call_reader(read, value, out.*member); });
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

  TomlResult<R> read(const Value& value) const {
    R out{};
    TomlStatus status = read_into(value, out);
    if (!status) {
      return std::move(status).error();
    }
    return out;
  }

  // Reads into `out`, whose fields keep their values where the input has none.
  // With `UnknownKeys::SetAside`, the entries this record does not know go to `rest`.
  TomlStatus read_into(const Value& value, R& out, SetAside* rest = nullptr) const {
    return m_shape.read(value, visitor(out), rest);
  }

  TomlStatus read_set_aside(const SetAside& rest, R& out) const {
    return m_shape.read_set_aside(rest, visitor(out));
  }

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

}  // namespace kivo::tomlio
