/*
 * Serializes a JSON value and sends it to a sink as one line, reporting an error result and a
 * thrown exception alike as `Internal`.
 */
#include "cli/output/json_output.hpp"

#include <exception>

namespace kivo::cli::output {

Result<std::string> json_text(const jsonio::Value& value, JsonLayout layout, jsonio::Keys keys) {
  try {
    jsonio::JsonResult<std::string> text = jsonio::write(
        value, jsonio::Format{layout, keys, jsonio::Floats::Grisu2, jsonio::BadText::Replaced});
    if (!text) {
      return AppError::Internal{"failed to serialize JSON output: " + text.error().text()};
    }
    return std::move(text).value();
  } catch (const std::exception& e) {
    return AppError::Internal{std::string("failed to serialize JSON output: ") + e.what()};
  }
}

Result<void> write_json_line(const Sink& sink, const jsonio::Value& value, JsonLayout layout, jsonio::Keys keys) {
  KIVO_TRY(std::string text, json_text(value, layout, keys));
  text.push_back('\n');
  // Success means only that the value was serialized: `Sink::write` returns nothing, so a failed
  // write shows only in the stream's error flag.
  sink.write(text);
  return {};
}

Result<void> print_json(const jsonio::Value& value, JsonLayout layout, jsonio::Keys keys) {
  return write_json_line(Sink::file(stdout), value, layout, keys);
}

}  // namespace kivo::cli::output
