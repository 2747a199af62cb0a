/*
 * Updates or adds one text pair in an ordered map.
 */
#include "util/pairs.hpp"

#include <utility>

namespace kivo::util {

// Copies `key`, so its view need only last for the call.
void upsert_pair(types::OrderedMap<std::string>& pairs, std::string_view key, std::string value) {
  pairs.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace kivo::util
