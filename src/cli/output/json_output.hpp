#pragma once

#include "cli/output/console.hpp"
#include "error/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kivo::cli::output {

// How a document is laid out: compact (no white space at all) or indented by
// two spaces per level.
enum class JsonLayout : std::uint8_t { Compact, Indented };

// The one JSON writer of the program. Generic values (`nlohmann::json`) print
// every object with its keys in ascending byte order; typed records
// (`nlohmann::ordered_json`) keep the order they were built in. Strings are
// written as UTF-8 with only '"', '\' and control characters escaped; invalid
// UTF-8 becomes U+FFFD rather than failing. Anything that still fails (memory)
// is `AppError::Internal`.
Result<std::string> json_text(const nlohmann::json& value, JsonLayout layout = JsonLayout::Compact);
Result<std::string> json_text(const nlohmann::ordered_json& value, JsonLayout layout = JsonLayout::Compact);

// The document followed by "\n", in one write. Nothing is written on failure.
Result<void> write_json_line(const Sink& sink, const nlohmann::json& value, JsonLayout layout = JsonLayout::Compact);
Result<void> write_json_line(const Sink& sink, const nlohmann::ordered_json& value,
                             JsonLayout layout = JsonLayout::Compact);

// `write_json_line` on standard output.
Result<void> print_json(const nlohmann::json& value, JsonLayout layout = JsonLayout::Compact);
Result<void> print_json(const nlohmann::ordered_json& value, JsonLayout layout = JsonLayout::Compact);

}  // namespace kivo::cli::output
