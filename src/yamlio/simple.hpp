#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "yamlio/codec.hpp"
#include "yamlio/value.hpp"

// Inside yamlio only (and its tests): the two ways `parse` and `render` go.
//
// Front matter is nearly always a few `key: value` lines, and the library
// spends most of a sync's time on them. The simple reader and writer know
// that small part of YAML and nothing else: whatever they take gives what
// the library gives, and whatever they do not take goes to the library.
namespace kivo::yamlio {

// The value of `text` when it is a block mapping (or sequence) at column 0
// of keys made of letters, digits, '_', '-' and '.', one-line plain or
// quoted scalars, block sequences of them and mappings nested in it; none
// for anything else, and for anything the library might refuse, so that
// every refusal keeps its message.
std::optional<Value> parse_simple(std::string_view text);

// The text the library's path writes for `value`, when `value` is a mapping
// or sequence of that shape and the text reads back through `parse_simple`
// as `value`; none otherwise.
std::optional<std::string> render_simple(const Value& value);

// What `parse` and `render` did before the simple paths came first.
Result<Value, Error> parse_library(std::string_view text);
Result<std::string, Error> render_library(const Value& value);

// Whether `text` can be written as a plain scalar and read back as the same
// string; both writers quote every other string.
bool plain_is_safe(const std::string& text);

}  // namespace kivo::yamlio
