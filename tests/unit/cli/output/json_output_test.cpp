/*
 * Pins the exact text that json_text and write_json_line give for jsonio values: key order,
 * escaping, repair of bad UTF-8, indentation and the closing line break. Cases on sorted output go
 * through text_of, which asks for sorted keys; those on insertion order call json_text or
 * write_json_line without naming a key order. Expected strings are compared byte for byte, so a
 * change in spacing alone fails a case.
 */
#include "cli/output/json_output.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::cli::output {
namespace {

using jsonio::Keys;
using jsonio::Member;
using jsonio::Value;

// A failed conversion is reported with its message and then yields an empty string, so the
// caller's comparison runs without dereferencing an error result.
std::string text_of(const Value& value, JsonLayout layout = JsonLayout::Compact, Keys keys = Keys::Sorted) {
  Result<std::string> text = json_text(value, layout, keys);
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  return text ? *text : std::string();
}

TEST(JsonOutputTest, GenericObjectsSortKeysByBytesAtEveryDepth) {
  Value value = Value::object();
  value.insert("name", Value::string("n"));
  value.insert("kind", Value::string("k"));
  value.insert("description", Value::string("d"));
  value.insert("Zeta", Value::integer(1));  // upper case sorts before lower case
  value.insert("nested", Value::object({{"model-invocable", Value::boolean(true)}, {"b", Value::null()},
                                        {"a", Value::array()}}));
  EXPECT_EQ(text_of(value),
            R"({"Zeta":1,"description":"d","kind":"k","name":"n","nested":{"a":[],"b":null,"model-invocable":true}})");
}

TEST(JsonOutputTest, TypedRecordsKeepTheirOrder) {
  Value value = Value::object();
  value.insert("ok", Value::boolean(true));
  value.insert("kind", Value::string("agent"));
  // This is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly, so a detour
  // through either type would change the digits.
  value.insert("count", Value::unsigned_integer(18446744073709551615ull));
  value.insert("inner", Value::object({{"z", Value::integer(1)}, {"a", Value::integer(-2)}}));
  Result<std::string> text = json_text(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"ok":true,"kind":"agent","count":18446744073709551615,"inner":{"z":1,"a":-2}})");
}

TEST(JsonOutputTest, EscapesOnlyQuotesBackslashesAndControls) {
  const std::string raw = "q\" b\\ \b\f\n\r\t \x01\x1f \x7f é / ✓";
  EXPECT_EQ(text_of(Value::string(raw)), "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f é / ✓\"");
}

TEST(JsonOutputTest, InvalidUtf8IsReplacedNotThrown) {
  Value value = Value::object();
  // The literal is split because a hex escape swallows every hex digit after it, and "b" is one.
  value.insert("path", Value::string("a\xff" "b"));
  // Both sequences are cut short: 0xc3 lacks one byte and 0xe2 0x9c lacks its third. Each yields a
  // single U+FFFD, not one per byte, and keys are repaired like values.
  value.insert("k\xc3", Value::string("trailing\xe2\x9c"));
  const std::string replacement = "\xef\xbf\xbd";
  EXPECT_EQ(text_of(value), "{\"k" + replacement + "\":\"trailing" + replacement + "\",\"path\":\"a" + replacement +
                                "b\"}");
}

TEST(JsonOutputTest, IndentedFormUsesTwoSpaces) {
  Value value = Value::object({{"b", Value::array()},
                               {"a", Value::object({{"x", Value::integer(1)}})},
                               {"c", Value::array({Value::integer(1), Value::integer(2)})},
                               {"d", Value::object()}});
  // Empty containers stay on one line as [] and {}, and "a" moves ahead of "b" because text_of
  // sorts.
  EXPECT_EQ(text_of(value, JsonLayout::Indented),
            "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": [],\n  \"c\": [\n    1,\n    2\n  ],\n  \"d\": {}\n}");
}

TEST(JsonOutputTest, WriteJsonLineAppendsOneLineBreak) {
  std::string out;
  ASSERT_TRUE(write_json_line(Sink::buffer(out), Value::array()));
  ASSERT_TRUE(write_json_line(Sink::buffer(out), Value::object({{"b", Value::integer(1)}, {"a", Value::integer(2)}})));
  EXPECT_EQ(out, "[]\n{\"b\":1,\"a\":2}\n");
}

}  // namespace
}  // namespace kivo::cli::output
