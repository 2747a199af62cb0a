/*
 * Turns the null pointer of a failed lookup into an empty optional, and gives the result its own
 * key text, so the caller's view may end first.
 */
#include "types/frontmatter_value.hpp"

namespace kivo::types {

std::optional<std::pair<std::string, yamlio::Value>> frontmatter_value(const yamlio::Mapping& mapping,
                                                                       std::string_view key) {
  const yamlio::Value* value = mapping.find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::pair<std::string, yamlio::Value>(std::string(key), *value);
}

}  // namespace kivo::types
