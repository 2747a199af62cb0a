#pragma once

#include <string>
#include <string_view>

#include "error/result.hpp"
#include "jsonio/value.hpp"
#include "tomlio/error.hpp"

namespace kivo::jsonio {

// The record readers of both formats share one error type and its standard
// texts ("missing field `x`", "duplicate field `x`", "invalid length ...").
// A JSON error names the key path to the failing value; it carries no line
// or column, except a syntax error's, which the parser's text holds.
using JsonError = tomlio::TomlError;

template <class T>
using JsonResult = Result<T, JsonError>;

using JsonStatus = Result<void, JsonError>;

// The description of a value in "invalid type" and "invalid value" texts:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x",
// sequence, map.
std::string describe_unexpected(const Value& value);

// "invalid type: {found}, expected {expected}".
JsonError invalid_type(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
JsonError invalid_value(const Value& found, std::string_view expected);

}  // namespace kivo::jsonio
