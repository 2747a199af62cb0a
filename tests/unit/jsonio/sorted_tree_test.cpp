/*
 * Checks that a `Value` turned into a tree keeps or sorts its members as asked, down through
 * nested arrays and objects.
 */
#include "jsonio/sorted_tree.hpp"

#include <gtest/gtest.h>

#include "jsonio/parse.hpp"

namespace kivo::jsonio::sorted_tree_test {
namespace {

Value parsed(std::string_view text) {
  JsonResult<Value> value = parse(text);
  EXPECT_TRUE(value);
  return value ? *value : Value();
}

TEST(SortedTreeTest, OrderedTreeKeepsOrSortsMembersAtEveryLevel) {
  Value value = parsed(R"({"b":1,"a":{"z":[{"y":0,"x":-2}],"é":1.5,"Z":null},"b":true})");
  // The repeated `b` keeps its first position but takes its last value, `true`.
  EXPECT_EQ(to_ordered_tree(value, MemberOrder::Declared).dump(),
            R"({"b":true,"a":{"z":[{"y":0,"x":-2}],"é":1.5,"Z":null}})");
  // `Z` (0x5A) precedes `z` (0x7A), and `é` starts with byte 0xC3, so it comes last.
  EXPECT_EQ(to_ordered_tree(value, MemberOrder::Sorted).dump(),
            R"({"a":{"Z":null,"z":[{"x":-2,"y":0}],"é":1.5},"b":true})");
  EXPECT_EQ(to_sorted_tree(value).dump(), to_ordered_tree(value, MemberOrder::Sorted).dump());
}

}  // namespace
}  // namespace kivo::jsonio::sorted_tree_test
