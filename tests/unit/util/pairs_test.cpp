/*
 * Checks that upsert_pair changes the value of an existing key where it stands and puts a new key
 * at the end.
 */
#include "util/pairs.hpp"

#include <gtest/gtest.h>

namespace kivo::util {
namespace {

using Pairs = types::OrderedMap<std::string>;

TEST(UpsertPairTest, ReplacesInPlaceOrAppends) {
  struct Case {
    const char* key;
    const char* value;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"b", "B2", Pairs{{"a", "A"}, {"b", "B2"}, {"c", "C"}}},
      {"a", "A2", Pairs{{"a", "A2"}, {"b", "B"}, {"c", "C"}}},
      {"d", "D", Pairs{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}},
      // Keys match bytewise: another case is another key.
      {"B", "x", Pairs{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"B", "x"}}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh map, so no case sees the change of another.
    Pairs pairs{{"a", "A"}, {"b", "B"}, {"c", "C"}};
    upsert_pair(pairs, c.key, c.value);
    // OrderedMap equality counts order, so this checks the entry's place as well as its value.
    EXPECT_EQ(pairs, c.expected) << c.key;
  }
}

}  // namespace
}  // namespace kivo::util
