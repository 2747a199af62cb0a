#include "jsonio/parse.hpp"

#include <nlohmann/json.hpp>

namespace kivo::jsonio {
namespace {

// Thrown from the parser's callback to stop at the first level too deep,
// before any more of the text is read.
struct TooDeep {};

}  // namespace

Result<nlohmann::json, Error> parse(std::string_view text) {
  auto bound = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // `depth` counts the containers around the one that starts.
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= k_max_depth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), bound);
  } catch (const TooDeep&) {
    return Error{"nesting deeper than " + std::to_string(k_max_depth) + " levels"};
  } catch (const nlohmann::json::exception& error) {
    return Error{error.what()};
  }
}

}  // namespace kivo::jsonio
