/*
 * Converts a YAML override value into JSON by walking it recursively. A part that JSON cannot hold
 * is recorded in issues under its path and left out, while its siblings are still converted. A
 * returned value therefore does not prove success: callers have to look at issues too.
 */
#include <cmath>
#include <map>

#include "compiler/agents/profile.hpp"

namespace kivo::compiler::agents {

std::optional<jsonio::Value> convert_override_value(std::string_view path, const yamlio::Value& value,
                                                    AgentFieldIssues& issues) {
  switch (value.kind()) {
    case yamlio::Kind::Null:
      push_invalid_value(issues, path, "null", "non-null scalar, array, or map value");
      return std::nullopt;
    case yamlio::Kind::Bool:
      return jsonio::Value::boolean(*value.as_bool());
    case yamlio::Kind::Integer: {
      const yamlio::Integer& integer = *value.as_integer();
      // Non-negative numbers go through the unsigned form, so values above the signed 64-bit
      // maximum, such as 18446744073709551615, are kept.
      if (integer.is_negative()) {
        return jsonio::Value::integer(*integer.as_i64());
      }
      return jsonio::Value::unsigned_integer(*integer.as_u64());
    }
    case yamlio::Kind::Float: {
      double number = *value.as_float();
      // JSON has no notation for NaN or the infinities.
      if (!std::isfinite(number)) {
        push_invalid_value(issues, path, yamlio::format_float(number), "finite JSON number");
        return std::nullopt;
      }
      return jsonio::Value::floating(number);
    }
    case yamlio::Kind::String:
      return jsonio::Value::string(*value.as_string());
    case yamlio::Kind::Sequence: {
      const yamlio::Sequence& elements = *value.as_sequence();
      jsonio::Value array = jsonio::Value::array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        std::string element_path = std::string(path) + "[" + std::to_string(i) + "]";
        // A refused element closes the gap: [1, null, 3] becomes [1, 3], while the issue names the
        // original index, [1].
        if (auto converted = convert_override_value(element_path, elements[i], issues)) {
          array.push_back(std::move(*converted));
        }
      }
      return array;
    }
    case yamlio::Kind::Mapping: {
      // Sorted, so that the same overrides always give the same bytes.
      std::map<std::string, jsonio::Value> members;
      for (const yamlio::Entry& entry : value.as_mapping()->entries()) {
        // A tag on a key is ignored, so a tagged string still counts as a string key.
        const std::string* key = entry.key.untagged().as_string();
        if (key == nullptr) {
          push_invalid_value(issues, path, yamlio::debug_notation(entry.key), "string keys");
          continue;
        }
        if (auto converted = convert_override_value(std::string(path) + "." + *key, entry.value, issues)) {
          // For equal keys the last one that converts wins; a later failure leaves the earlier
          // value in place.
          members.insert_or_assign(*key, std::move(*converted));
        }
      }
      jsonio::Value object = jsonio::Value::object();
      for (auto& [key, member] : members) {
        object.insert(key, std::move(member));
      }
      return object;
    }
    // Tagged values are not unwrapped; they leave the switch and are refused below.
    case yamlio::Kind::Tagged:
      break;
  }
  push_invalid_value(issues, path, yamlio::debug_notation(value), "YAML/TOML/JSON-serializable value");
  return std::nullopt;
}

}  // namespace kivo::compiler::agents
