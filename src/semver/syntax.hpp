#pragma once

#include <string>

#include "error/result.hpp"

// Shared by the version and requirement parsers of this module only.
namespace kivo::semver::syntax {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parse failures carry the parser's message; `semver::error_text` reads it back.
inline AppError parse_failure(std::string message) { return AppError::InvalidRequest{std::move(message)}; }

}  // namespace kivo::semver::syntax
