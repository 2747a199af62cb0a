#pragma once

// Only for the few files that hand documents to nlohmann's own tree: the
// library header is heavy.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "jsonio/value.hpp"

namespace kivo::jsonio {

// `value` as the library's own tree, whose objects keep their members sorted
// by the bytes of their keys. Of a repeated key the last member counts. A
// non-negative integer becomes unsigned, a negative one signed.
nlohmann::json to_sorted_tree(const Value& value);

// How `to_ordered_tree` lays out the members of every object.
enum class MemberOrder : std::uint8_t {
  // As held; of a repeated key the last value counts, in the first one's place.
  Declared,
  // In byte order of the keys; of a repeated key the last member counts.
  Sorted,
};

// `value` as the library's order-keeping tree, for documents whose records
// fix their key order. Integers convert as in `to_sorted_tree`.
nlohmann::ordered_json to_ordered_tree(const Value& value, MemberOrder order);

}  // namespace kivo::jsonio
