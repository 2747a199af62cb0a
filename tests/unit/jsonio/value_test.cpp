/*
 * Checks member order, replacement and removal in `Value` objects that may hold a key twice,
 * reading the results as compact text.
 */
#include "jsonio/value.hpp"

#include <gtest/gtest.h>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"

namespace kivo::jsonio::value_test {
namespace {

Value parsed(std::string_view text) {
  JsonResult<Value> value = parse(text);
  EXPECT_TRUE(value);
  return value ? *value : Value();
}

// Dereferences the result unchecked, so it only suits values whose strings are valid UTF-8.
std::string compact(const Value& value) { return *write(value, Layout::Compact); }

TEST(JsonValueTest, SortedOrdersMembersByBytesAtEveryLevelAndKeepsTheLastOfAKey) {
  Value value = parsed(R"({"b":1,"a":{"z":[{"y":0,"x":-2}],"é":1.5,"Z":null},"b":true})");
  EXPECT_EQ(compact(sorted(value)), R"({"a":{"Z":null,"z":[{"x":-2,"y":0}],"é":1.5},"b":true})");
  EXPECT_EQ(compact(value), R"({"b":1,"a":{"z":[{"y":0,"x":-2}],"é":1.5,"Z":null},"b":true})") << "left as it was";
}

TEST(JsonValueTest, SetReplacesInPlaceAndEraseTakesEveryMemberOfAKey) {
  Value value = parsed(R"({"a":1,"b":2,"a":3})");
  // Only the first `a` changes; the later `a` with 3 stays until `erase`, which removes both, so a
  // second `erase` finds nothing and returns false.
  value.set("a", Value::string("x"));
  value.set("c", Value::null());
  EXPECT_EQ(compact(value), R"({"a":"x","b":2,"a":3,"c":null})");
  EXPECT_TRUE(value.erase("a"));
  EXPECT_FALSE(value.erase("a"));
  EXPECT_EQ(compact(value), R"({"b":2,"c":null})");
  EXPECT_EQ(compact(string_array(std::vector<std::string>{"p", "q"})), R"(["p","q"])");
  EXPECT_EQ(compact(string_or_null(std::nullopt)), "null");
}

}  // namespace
}  // namespace kivo::jsonio::value_test
