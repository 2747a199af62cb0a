#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "error/result.hpp"

// The one way JSON from outside (files, downloads, other programs) is read.
namespace kivo::jsonio {

// Arrays and objects nested deeper than this are refused: printing,
// comparing and copying a document all recurse over it.
inline constexpr std::size_t k_max_depth = 64;

// A refusal of the reader, with its own message.
struct Error {
  std::string message;
};

// Reads one JSON document. Refused as `Error`: a syntax error or invalid
// UTF-8 (the library's message, with its byte position), and nesting deeper
// than `k_max_depth` ("nesting deeper than 64 levels").
Result<nlohmann::json, Error> parse(std::string_view text);

}  // namespace kivo::jsonio
