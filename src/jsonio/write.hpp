#pragma once

#include <cstdint>
#include <string>

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"

// The one JSON writer of the program. Strings keep their UTF-8 as is; only
// '"', '\' and control characters are escaped ("\n", "\u0001"), '/' and
// U+007F never. An integer is written in full, a non-finite float as null.
namespace kivo::jsonio {

enum class Layout : std::uint8_t {
  // No white space at all.
  Compact,
  // Two spaces per level, one member or element per line, "key": value; an
  // empty array or object stays "[]" or "{}".
  Indented,
};

// The order of an object's members in the text.
enum class Keys : std::uint8_t {
  // As held, a repeated key as often as it is held: records fix their order.
  AsHeld,
  // In byte order of the keys, of a repeated key the last member only: the
  // documents whose members have no order of their own (harness
  // configuration files, the generic reports).
  Sorted,
};

// How a float is spelled; both forms read back as the same float and always
// show a fraction or an exponent ("1.0", not "1").
enum class Floats : std::uint8_t {
  // The shortest digits that do: the program's own stored documents.
  Shortest,
  // Grisu2's digits (at most 17, now and then one more than the shortest),
  // in exponent form from 1e15 up and below 1e-4 ("1e+15", "1e-05"): the
  // printed documents, the launch bundle and the harness configuration files.
  Grisu2,
};

// What becomes of a string or key that is not UTF-8.
enum class BadText : std::uint8_t {
  // Fails: "string is not valid UTF-8", naming the place.
  Refused,
  // Fails with the byte it stopped at and no place: "invalid UTF-8 byte at
  // index 1: 0xFF", "incomplete UTF-8 string; last byte: 0xC3".
  RefusedNamingByte,
  // Each ill-formed sequence becomes U+FFFD.
  Replaced,
};

struct Format {
  Layout layout = Layout::Compact;
  Keys keys = Keys::AsHeld;
  Floats floats = Floats::Shortest;
  BadText bad_text = BadText::Refused;
};

// The value as JSON text, without a final newline. Fails only on text that
// is not UTF-8, as `format.bad_text` says.
JsonResult<std::string> write(const Value& value, const Format& format);

// The form of the program's stored documents: members as held, shortest
// floats, text that is not UTF-8 refused.
JsonResult<std::string> write(const Value& value, Layout layout);

// The compact text of `value` with the members of every object in byte
// order of their keys, Grisu2 floats: the form in which harness
// configuration entries are recorded and compared. Fails on text that is
// not UTF-8.
JsonResult<std::string> write_sorted_compact(const Value& value);

}  // namespace kivo::jsonio
