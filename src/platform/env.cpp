#include "platform/env.hpp"

#include "text/unicode.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kivo::platform::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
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
  std::string_view digits(value);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace kivo::platform::env
