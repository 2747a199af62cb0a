/*
 * Copies a `Value` recursively into either of nlohmann's tree types, settling repeated keys on the
 * way.
 */
#include "jsonio/sorted_tree.hpp"

#include <map>

namespace kivo::jsonio {
namespace {

// Both trees: `nlohmann::json` sorts its members itself, so it takes them
// as held.
template <class Json>
Json convert_tree(const Value& value, MemberOrder order) {
  switch (value.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return value.as_boolean();
    case Kind::Integer:
      // The sign alone picks the library's integer type, not how the value was stored: a 5 held as
      // signed comes out unsigned.
      if (value.is_negative()) {
        return *value.to_int64();
      }
      return *value.to_uint64();
    case Kind::Float:
      return value.as_float();
    case Kind::String:
      return value.as_string();
    case Kind::Array: {
      Json out = Json::array();
      for (const Value& item : value.items()) {
        out.push_back(convert_tree<Json>(item, order));
      }
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      if (order == MemberOrder::Declared) {
        for (const Member& member : value.members()) {
          // Assigning by key overwrites an earlier member in place: `b:1, a:2, b:3` becomes `b:3,
          // a:2` in the order-keeping tree.
          out[member.key] = convert_tree<Json>(member.value, order);
        }
        return out;
      }
      // Holds views and pointers into `value`, which outlives it, so only the members that remain
      // are converted. The same input gives `a:2, b:3`.
      std::map<std::string_view, const Value*> sorted;
      for (const Member& member : value.members()) {
        sorted.insert_or_assign(member.key, &member.value);
      }
      for (const auto& [key, member] : sorted) {
        out[std::string(key)] = convert_tree<Json>(*member, order);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json to_sorted_tree(const Value& value) { return convert_tree<nlohmann::json>(value, MemberOrder::Declared); }

nlohmann::ordered_json to_ordered_tree(const Value& value, MemberOrder order) {
  return convert_tree<nlohmann::ordered_json>(value, order);
}

}  // namespace kivo::jsonio
