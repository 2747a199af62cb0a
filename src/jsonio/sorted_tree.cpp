#include "jsonio/sorted_tree.hpp"

namespace kivo::jsonio {

nlohmann::json to_sorted_tree(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return value.as_boolean();
    case Kind::Integer:
      if (value.is_negative()) {
        return *value.to_int64();
      }
      return *value.to_uint64();
    case Kind::Float:
      return value.as_float();
    case Kind::String:
      return value.as_string();
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& item : value.items()) {
        out.push_back(to_sorted_tree(item));
      }
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const Member& member : value.members()) {
        out[member.key] = to_sorted_tree(member.value);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace kivo::jsonio
