#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "yamlio/value.hpp"

namespace kivo::types {

// The entry of `key` in a front matter mapping, as a key text and a copy of
// its value; none when the key is absent.
std::optional<std::pair<std::string, yamlio::Value>> frontmatter_value(const yamlio::Mapping& mapping,
                                                                       std::string_view key);

}  // namespace kivo::types
