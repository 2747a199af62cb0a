#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "tomlio/value.hpp"

// A comparison of TOML documents that counts what `Value::operator==` leaves
// out: the position of every key and value, and the inline flags. Header
// only, for the unit tests and the fuzz targets alike.
namespace kivo::test {

inline std::string toml_position_text(tomlio::Position p) {
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// The first place where the two documents differ, described; empty when
// they are the same.
inline std::string toml_difference(const tomlio::Value& a, const tomlio::Value& b, const std::string& at = "root") {
  if (a.kind() != b.kind()) {
    return at + ": " + std::string(kind_name(a.kind())) + " against " + std::string(kind_name(b.kind()));
  }
  if (a.position() != b.position()) {
    return at + ": at " + toml_position_text(a.position()) + " against " + toml_position_text(b.position());
  }
  if (a.is_inline() != b.is_inline()) {
    return at + ": inline flag " + std::to_string(a.is_inline()) + " against " + std::to_string(b.is_inline());
  }
  if (a.is_array()) {
    if (a.items().size() != b.items().size()) {
      return at + ": " + std::to_string(a.items().size()) + " items against " + std::to_string(b.items().size());
    }
    for (std::size_t i = 0; i < a.items().size(); ++i) {
      std::string found = toml_difference(a.items()[i], b.items()[i], at + "[" + std::to_string(i) + "]");
      if (!found.empty()) {
        return found;
      }
    }
    return {};
  }
  if (a.is_table()) {
    if (a.members().size() != b.members().size()) {
      return at + ": " + std::to_string(a.members().size()) + " keys against " +
             std::to_string(b.members().size());
    }
    for (std::size_t i = 0; i < a.members().size(); ++i) {
      const tomlio::Member& x = a.members()[i];
      const tomlio::Member& y = b.members()[i];
      if (x.key != y.key) {
        return at + ": key " + std::to_string(i) + " is `" + x.key + "` against `" + y.key + "`";
      }
      if (x.key_position != y.key_position) {
        return at + "." + x.key + ": key at " + toml_position_text(x.key_position) + " against " +
               toml_position_text(y.key_position);
      }
      std::string found = toml_difference(x.value, y.value, at + "." + x.key);
      if (!found.empty()) {
        return found;
      }
    }
    return {};
  }
  // NaN equals nothing under `==`.
  bool both_nan = a.is_float() && std::isnan(a.as_float()) && std::isnan(b.as_float());
  return a == b || both_nan ? std::string() : at + ": another value";
}

}  // namespace kivo::test
