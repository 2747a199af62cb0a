#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "yamlio/value.hpp"

// Readers of single front-matter keys shared by the agent and skill readers.
namespace kivo::frontmatter {

// The value of `key`, else of `key` with every '-' turned into '_'; the
// first spelling found wins. Returns that spelling and a copy of its value.
std::optional<std::pair<std::string, yamlio::Value>> get_either_spelling(const yamlio::Mapping& mapping,
                                                                         std::string_view key);

struct BoolField {
  bool value = true;
  bool set = false;  // a boolean was written
  // What was written instead of a boolean: a string as it is, any other
  // value in its debug notation.
  std::optional<std::string> offending;
};

// `value` null (no key) gives true, not set; a boolean (looked through a
// tag) gives itself, set; anything else gives true, not set, and the
// offending text.
BoolField read_bool_field(const yamlio::Value* value);

}  // namespace kivo::frontmatter
