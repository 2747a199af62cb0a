/*
 * Words the type and value errors of the JSON readers, and instantiates the shared record readers
 * for JSON values.
 */
#include "jsonio/read.hpp"

#include <fmt/format.h>

#include "recordio/read_impl.hpp"
#include "text/notation.hpp"
#include "tomlio/syntax.hpp"

namespace kivo::jsonio {

std::string describe_unexpected(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.as_boolean());
    case Kind::Integer:
      // Each sign goes through the type that holds its whole range, so neither optional is empty:
      // 9223372036854775808 fits only the unsigned one.
      return value.is_negative() ? fmt::format("integer `{}`", *value.to_int64())
                                 : fmt::format("integer `{}`", *value.to_uint64());
    case Kind::Float:
      return fmt::format("floating point `{}`", tomlio::format_float(value.as_float()));
    case Kind::String:
      return "string " + text::debug_quote(value.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

JsonError invalid_type(const Value& found, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

JsonError invalid_value(const Value& found, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected));
}

}  // namespace kivo::jsonio

namespace kivo::recordio {

// These pair with the `extern template` lines in read.hpp, which keep including files from
// instantiating the same code. Without them, uses elsewhere would fail to link, so the two lists
// must change together.
template class RecordShape<jsonio::Value>;
template ReadResult<jsonio::Value, std::size_t> read_variant(const jsonio::Value&, std::span<const std::string_view>,
                                                             VariantForm);

}  // namespace kivo::recordio
