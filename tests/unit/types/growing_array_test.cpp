#include "types/growing_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace kivo::types {
namespace {

struct Item {
  std::uint64_t key;
  std::uint32_t value;
};

// Growing in steps, across the size at which a block gets a mapping of its
// own, keeps every item and zeroes the new ones; shrinking keeps the rest.
TEST(GrowingArrayTest, GrowsAndShrinksKeepingItsItems) {
  GrowingArray<Item> items;
  EXPECT_TRUE(items.empty());
  std::size_t size = 0;
  for (std::size_t step : {1U, 7U, 4000U, 60000U, 3U, 250000U}) {
    items.resize(size + step);
    for (std::size_t i = size; i < size + step; ++i) {
      ASSERT_EQ(items[i].key, 0U) << i;
      ASSERT_EQ(items[i].value, 0U) << i;
      items[i] = Item{i * 3, static_cast<std::uint32_t>(i)};
    }
    size += step;
    for (std::size_t i = 0; i < size; i += 997) {
      ASSERT_EQ(items[i].key, i * 3) << i;
    }
  }
  EXPECT_EQ(items.size(), size);
  EXPECT_EQ(items.end() - items.begin(), static_cast<std::ptrdiff_t>(size));
  items.resize(10);
  EXPECT_EQ(items[9].value, 9U);
  items.resize(12);
  EXPECT_EQ(items[11].value, 0U);

  GrowingArray<Item> moved = std::move(items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(moved.size(), 12U);
  EXPECT_EQ(moved[9].key, 27U);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace kivo::types
