#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"

namespace kivo::jsonio {

// What `parse` does with a key met twice in one object.
enum class RepeatedKeys : std::uint8_t {
  // Both members stay, in order: the record readers refuse a repeated field by name.
  Kept,
  // "duplicate key `x`": for documents passed on whole, where either
  // member's winning would be a silent guess.
  Refused,
};

// Parses one whole JSON document (RFC 8259: no comments, no trailing commas,
// no byte-order mark, UTF-8 throughout). The text is checked as UTF-8 before
// anything else ("ill-formed UTF-8 at byte N"), and a leading byte-order
// mark is refused rather than skipped. Objects keep their members in
// document order. Nesting deeper than 128 arrays and objects is refused
// ("recursion limit exceeded"), so no input can exhaust the stack. A number
// beyond the range of a double is refused ("number overflow ..."). A syntax
// error is the parser's text, which names the line and column.
JsonResult<Value> parse(std::string_view text, RepeatedKeys repeated = RepeatedKeys::Kept);

enum class Layout : std::uint8_t {
  // No white space at all.
  Compact,
  // Two spaces per level, one member or element per line, "key": value; an
  // empty array or object stays "[]" or "{}".
  Indented,
};

// The value as JSON text, without a final newline. Strings keep their UTF-8
// as is and escape '"', '\' and control characters; a float is written so
// that it reads back as the same float ("1.0", not "1"), a non-finite one as
// null. Fails, naming the place, on a string or key that is not UTF-8.
JsonResult<std::string> write(const Value& value, Layout layout);

// The compact text of `value` with the members of every object in byte
// order of their keys: the form in which harness configuration entries are
// recorded and compared. Of a repeated key the last member counts. Fails,
// naming no place, on a string or key that is not UTF-8.
JsonResult<std::string> write_sorted_compact(const Value& value);

}  // namespace kivo::jsonio
