#include "cli/output/json_output.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace kivo::cli::output {
namespace {

template <class Json>
Result<std::string> dump(const Json& value, JsonLayout layout) {
  const int indent = layout == JsonLayout::Indented ? 2 : -1;
  try {
    return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return AppError::Internal{std::string("failed to serialize JSON output: ") + e.what()};
  }
}

template <class Json>
Result<void> write_line(const Sink& sink, const Json& value, JsonLayout layout) {
  KIVO_TRY(std::string text, dump(value, layout));
  text.push_back('\n');
  sink.write(text);
  return {};
}

}  // namespace

Result<std::string> json_text(const nlohmann::json& value, JsonLayout layout) { return dump(value, layout); }

Result<std::string> json_text(const nlohmann::ordered_json& value, JsonLayout layout) {
  return dump(value, layout);
}

Result<void> write_json_line(const Sink& sink, const nlohmann::json& value, JsonLayout layout) {
  return write_line(sink, value, layout);
}

Result<void> write_json_line(const Sink& sink, const nlohmann::ordered_json& value, JsonLayout layout) {
  return write_line(sink, value, layout);
}

Result<void> print_json(const nlohmann::json& value, JsonLayout layout) {
  return write_line(Sink::file(stdout), value, layout);
}

Result<void> print_json(const nlohmann::ordered_json& value, JsonLayout layout) {
  return write_line(Sink::file(stdout), value, layout);
}

}  // namespace kivo::cli::output
