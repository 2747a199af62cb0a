#pragma once

#include <string>
#include <string_view>

#include "types/ordered_map.hpp"

namespace kivo::util {

// Gives the pair whose key equals `key` (bytewise) the value `value`, in its
// place; appends (key, value) when no pair has that key.
void upsert_pair(types::OrderedMap<std::string>& pairs, std::string_view key, std::string value);

}  // namespace kivo::util
