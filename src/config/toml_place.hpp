#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

namespace kivo::config {

// A written table, or its error placed under `key` of the enclosing table.
inline tomlio::TomlResult<tomlio::Value> placed_under(std::string_view key, tomlio::TomlResult<tomlio::Value> value) {
  if (!value) {
    tomlio::TomlError error = std::move(value).error();
    error.within(std::string(key));
    return error;
  }
  return value;
}

}  // namespace kivo::config
