#pragma once

#include "cli/output/console.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"
#include "jsonio/write.hpp"

#include <string>

namespace kivo::cli::output {

// How a document is laid out: compact (no white space at all) or indented by
// two spaces per level.
using JsonLayout = jsonio::Layout;

// The printed documents: typed records keep the order they were built in
// (`jsonio::Keys::AsHeld`); generic values print every object with its keys
// in ascending byte order (`Sorted`). Strings are written as UTF-8 with only
// '"', '\' and control characters escaped; invalid UTF-8 becomes U+FFFD
// rather than failing. Anything that still fails (memory) is
// `AppError::Internal`.
Result<std::string> json_text(const jsonio::Value& value, JsonLayout layout = JsonLayout::Compact,
                              jsonio::Keys keys = jsonio::Keys::AsHeld);

// The document followed by "\n", in one write. Nothing is written on failure.
Result<void> write_json_line(const Sink& sink, const jsonio::Value& value, JsonLayout layout = JsonLayout::Compact,
                             jsonio::Keys keys = jsonio::Keys::AsHeld);

// `write_json_line` on standard output.
Result<void> print_json(const jsonio::Value& value, JsonLayout layout = JsonLayout::Compact,
                        jsonio::Keys keys = jsonio::Keys::AsHeld);

}  // namespace kivo::cli::output
