#pragma once

#include <string>
#include <string_view>

#include "jsonio/parse.hpp"
#include "jsonio/value.hpp"
#include "jsonio/write.hpp"

namespace kivo::test {

// The compact text of `value` as the printed documents spell it: members as
// held, Grisu2 floats, U+FFFD for text that is not UTF-8.
inline std::string json_text(const jsonio::Value& value) {
  jsonio::JsonResult<std::string> text = jsonio::write(
      value, jsonio::Format{.floats = jsonio::Floats::Grisu2, .bad_text = jsonio::BadText::Replaced});
  return text ? *text : "unwritable: " + text.error().text();
}

// The value of `text`, null when it is not JSON.
inline jsonio::Value json_value(std::string_view text) {
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(text);
  return value ? *value : jsonio::Value();
}

// The member `key` of an object, null when absent.
inline const jsonio::Value& json_member(const jsonio::Value& object, std::string_view key) {
  static const jsonio::Value k_none;
  const jsonio::Value* found = object.is_object() ? object.find(key) : nullptr;
  return found != nullptr ? *found : k_none;
}

}  // namespace kivo::test
