/*
 * Looks up keys that may be spelled with dashes or underscores, and reads booleans without ever
 * failing. A wrong value comes back as data beside the default, so the caller decides how to
 * report it.
 */
#include "frontmatter/fields.hpp"

#include <algorithm>

namespace kivo::frontmatter {

std::optional<std::pair<std::string, yamlio::Value>> get_either_spelling(const yamlio::Mapping& mapping,
                                                                         std::string_view key) {
  if (const yamlio::Value* value = mapping.find(key)) {
    return std::pair<std::string, yamlio::Value>(std::string(key), *value);
  }
  // For "user-invocable" this tries "user_invocable"; the spelling as given has already had its
  // turn and wins when both exist.
  std::string underscored(key);
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  if (const yamlio::Value* value = mapping.find(underscored)) {
    return std::pair<std::string, yamlio::Value>(std::move(underscored), *value);
  }
  return std::nullopt;
}

BoolField read_bool_field(const yamlio::Value* value) {
  if (value == nullptr) {
    return BoolField{};
  }
  const yamlio::Value& inner = value->untagged();
  if (const bool* flag = inner.as_bool()) {
    return BoolField{*flag, true, std::nullopt};
  }
  if (const std::string* text = inner.as_string()) {
    return BoolField{true, false, *text};
  }
  // Passes the value with its tag, unlike the string case above, which reports the text beneath
  // it.
  return BoolField{true, false, yamlio::debug_notation(*value)};
}

}  // namespace kivo::frontmatter
