#pragma once

#include <cstdint>
#include <span>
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

// A document a third party wrote (a package's plugin manifest), read as the
// library's own reader takes it: a leading byte-order mark is skipped, UTF-8
// is checked inside strings only, and an error is the library's whole text
// ("[json.exception.parse_error.101] parse error at line 1, column 2: ...").
// Repeated keys are kept; the nesting limit holds as in `parse`.
JsonResult<Value> parse_foreign(std::string_view text);

// The line and column (from 1, in bytes) where the value at `path` (a
// record reader's error path) begins in `text`: the first byte after the
// token before it that is neither white space nor a separator. Unknown when
// the text holds no value there or is no JSON.
tomlio::Position position_of(std::string_view text, std::span<const tomlio::PathStep> path);

}  // namespace kivo::jsonio
