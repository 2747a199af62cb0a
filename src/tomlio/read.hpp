#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "recordio/read.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

// The record readers of `recordio/read.hpp` over TOML values: a value's
// errors name its line and column, and the entries a record passes over are
// noted for `SkippedEntries`. No null: an optional field is absent or read.
namespace kivo::recordio {

template <>
struct DocumentTraits<tomlio::Value> {
  using Value = tomlio::Value;
  using Member = tomlio::Member;
  using Error = tomlio::TomlError;
  using Position = tomlio::Position;

  // A parsed table never repeats a key; a built one that does keeps the
  // key's first place and its last value.
  static constexpr bool k_refuses_repeated_keys = false;

  static bool is_null(const Value& /*value*/) { return false; }
  static bool is_map(const Value& value) { return value.is_table(); }
  static bool is_unit(const Value& value) { return value.is_table() && value.members().empty(); }
  static std::optional<std::int64_t> to_int64(const Value& value) { return value.as_integer(); }
  static std::optional<std::uint64_t> to_uint64(const Value& value) {
    if (value.as_integer() < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(value.as_integer());
  }
  static Position position(const Value& value) { return value.position(); }
  static Position key_position(const Member& member) { return member.key_position; }
  static Error invalid_type(const Value& found, std::string_view expected) {
    return Error::invalid_type(found, expected);
  }
  static Error invalid_value(const Value& found, std::string_view expected) {
    return Error::invalid_value(found, expected);
  }
  static void skipped(const Member& member);
};

extern template class RecordShape<tomlio::Value>;
extern template ReadResult<tomlio::Value, std::size_t> read_variant(const tomlio::Value&,
                                                                    std::span<const std::string_view>, VariantForm);

}  // namespace kivo::recordio

namespace kivo::tomlio {

// The shared readers under this format's name (`tomlio::read_value`,
// `tomlio::Need::Required`), where argument lookup finds them too.
using recordio::ArrayForm;
using recordio::Need;
using recordio::UnknownKeys;
using recordio::VariantForm;

using recordio::read_enum;
using recordio::read_list;
using recordio::read_map;
using recordio::read_path_text;
using recordio::read_value;
using recordio::read_variant;

using SetAside = recordio::SetAside<Value>;
using RecordShape = recordio::RecordShape<Value>;
template <class R>
using RecordReader = recordio::RecordReader<Value, R>;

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

}  // namespace kivo::tomlio
