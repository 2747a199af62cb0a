/*
 * Checks a map that keeps insertion order and also finds entries by key. Each test changes the map
 * and then compares both views, the order met by iteration and the answers of find and position,
 * because erasing or sorting shifts entries and the lookup must follow.
 */
#include "types/ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::types {
namespace {

// Collects the keys by iteration alone, so a stale lookup cannot hide a wrong order.
std::vector<std::string> keys(const OrderedMap<int>& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) {
    out.push_back(key);
  }
  return out;
}

using Keys = std::vector<std::string>;

TEST(OrderedMapTest, ReplacedEntryKeepsItsPlaceAndNewOnesAppend) {
  OrderedMap<int> map;
  // The result is true for a new key and false for a replaced one.
  EXPECT_TRUE(map.insert_or_assign("zeta", 1));
  EXPECT_TRUE(map.insert_or_assign("alpha", 2));
  EXPECT_FALSE(map.insert_or_assign("zeta", 3));
  EXPECT_TRUE(map.insert_or_assign("mid", 4));
  EXPECT_EQ(keys(map), (Keys{"zeta", "alpha", "mid"}));
  EXPECT_EQ(*map.find("zeta"), 3);
  EXPECT_EQ(map.position("mid"), 2u);
  EXPECT_EQ(map.find("nope"), nullptr);
}

TEST(OrderedMapTest, EraseKeepsTheOthersFindable) {
  OrderedMap<int> map{{"a", 1}, {"b", 2}, {"c", 3}};
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  EXPECT_EQ(keys(map), (Keys{"b", "c"}));
  EXPECT_EQ(*map.find("c"), 3);
  // "c" moves from 2 to 1 once "a" is gone.
  EXPECT_EQ(map.position("c"), 1u);
}

TEST(OrderedMapTest, EraseIfDropsMatchesInOnePassAndReindexes) {
  OrderedMap<int> map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  // The predicate matches "a" by key and "c" by value, so "d" moves from 3 to 1.
  EXPECT_EQ(map.erase_if([](const std::string& key, int value) { return key == "a" || value == 3; }), 2u);
  EXPECT_EQ(keys(map), (Keys{"b", "d"}));
  EXPECT_EQ(map.position("d"), 1u);
  EXPECT_FALSE(map.contains("c"));
  EXPECT_EQ(map.erase_if([](const std::string&, int) { return false; }), 0u);
  EXPECT_EQ(keys(map), (Keys{"b", "d"}));
}

TEST(OrderedMapTest, SortsByKeyBytesAndComparesInOrder) {
  OrderedMap<int> map{{"skill/x", 1}, {"agent/b", 2}, {"Agent/z", 3}, {"agent", 4}, {"\xc3\xa9", 5}};
  OrderedMap<int> same_entries_other_order{{"agent", 4}, {"skill/x", 1}, {"agent/b", 2}, {"Agent/z", 3}, {"\xc3\xa9", 5}};
  // Equality counts order: the same five entries differ until both maps are sorted.
  EXPECT_FALSE(map == same_entries_other_order);
  map.sort_by_key();
  // Upper case sorts before lower case, a prefix before its longer key, and the byte 0xC3 after
  // all ASCII, so bytes must compare as unsigned.
  EXPECT_EQ(keys(map), (Keys{"Agent/z", "agent", "agent/b", "skill/x", "\xc3\xa9"}));
  EXPECT_EQ(*map.find("agent/b"), 2);
  same_entries_other_order.sort_by_key();
  EXPECT_TRUE(map == same_entries_other_order);
}

}  // namespace
}  // namespace kivo::types
