/*
 * Reads environment variables afresh on each call, keeping unset apart from empty where callers
 * need it: `get` gives an empty string for a variable set to nothing, `get_folder` gives none.
 */
#include "platform/env.hpp"

#include "text/notation.hpp"
#include "text/unicode.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kivo::platform::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  // Copied because a later change to the environment may invalidate the pointer getenv gave.
  return std::string(value);
}

std::optional<std::string> get_folder(const char* name) {
  std::optional<std::string> value = get(name);
  if (value && text::trim_white_space(*value).empty()) {
    return std::nullopt;
  }
  return value;
}

bool equals(const char* name, const char* expected) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, expected) == 0;
}

std::optional<std::uint64_t> get_unsigned(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return text::parse_unsigned_decimal(value);
}

}  // namespace kivo::platform::env
