#pragma once

// Only for the few files that hand documents to nlohmann's own tree: the
// library header is heavy.
#include <nlohmann/json.hpp>

#include "jsonio/value.hpp"

namespace kivo::jsonio {

// `value` as the library's own tree, whose objects keep their members sorted
// by the bytes of their keys. Of a repeated key the last member counts. A
// non-negative integer becomes unsigned, a negative one signed.
nlohmann::json to_sorted_tree(const Value& value);

}  // namespace kivo::jsonio
