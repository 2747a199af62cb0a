#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"
#include "recordio/read.hpp"

// The record readers of `recordio/read.hpp` over JSON values, with the texts
// of the TOML ones, so a record stored in both formats is read alike:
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
// failing value, no line or column.
namespace kivo::recordio {

template <>
struct DocumentTraits<jsonio::Value> {
  using Value = jsonio::Value;
  using Member = jsonio::Member;
  using Error = jsonio::JsonError;
  using Position = tomlio::Position;

  // The parser keeps both members of a repeated key (`RepeatedKeys::Kept`).
  static constexpr bool k_refuses_repeated_keys = true;

  static bool is_null(const Value& value) { return value.is_null(); }
  static bool is_map(const Value& value) { return value.is_object(); }
  static bool is_unit(const Value& value) { return value.is_null(); }
  static std::optional<std::int64_t> to_int64(const Value& value) { return value.to_int64(); }
  static std::optional<std::uint64_t> to_uint64(const Value& value) { return value.to_uint64(); }
  static Position position(const Value& /*value*/) { return {}; }
  static Position key_position(const Member& /*member*/) { return {}; }
  static Error invalid_type(const Value& found, std::string_view expected) {
    return jsonio::invalid_type(found, expected);
  }
  static Error invalid_value(const Value& found, std::string_view expected) {
    return jsonio::invalid_value(found, expected);
  }
  static void skipped(const Member& /*member*/) {}
};

extern template class RecordShape<jsonio::Value>;
extern template ReadResult<jsonio::Value, std::size_t> read_variant(const jsonio::Value&,
                                                                    std::span<const std::string_view>, VariantForm);

}  // namespace kivo::recordio

namespace kivo::jsonio {

// The shared readers under this format's name (`jsonio::read_value`,
// `jsonio::Need::Required`), where argument lookup finds them too.
using recordio::ArrayForm;
using recordio::Need;
using recordio::UnknownKeys;
using recordio::VariantForm;

using recordio::read_enum;
using recordio::read_list;
using recordio::read_map;
using recordio::read_value;
using recordio::read_variant;

using SetAside = recordio::SetAside<Value>;
using RecordShape = recordio::RecordShape<Value>;
template <class R>
using RecordReader = recordio::RecordReader<Value, R>;

}  // namespace kivo::jsonio
