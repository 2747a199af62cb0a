#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"

namespace kivo::jsonio {

// Parses one whole JSON document (RFC 8259: no comments, no trailing commas,
// strings in UTF-8). Objects keep every member in document order, a repeated
// key included: the record readers refuse a repeated field by name. Nesting
// deeper than 128 arrays and objects is refused ("recursion limit exceeded"),
// so no input can exhaust the stack. A syntax error is the parser's text,
// which names the line and column.
JsonResult<Value> parse(std::string_view text);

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

}  // namespace kivo::jsonio
