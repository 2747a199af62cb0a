#include "jsonio/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::jsonio {
namespace {

Value parsed_doc(std::string_view text) {
  JsonResult<Value> value = parse(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().text());
  return value ? *value : Value();
}

std::string parse_error(std::string_view text) {
  JsonResult<Value> value = parse(text);
  return value ? "ok" : value.error().text();
}

TEST(JsonParseTest, ObjectsKeepDocumentOrderAndRepeatedKeys) {
  Value doc = parsed_doc(R"({"zeta": 1, "alpha": {"b": [true, null], "a": "x"}, "zeta": 2})");
  ASSERT_TRUE(doc.is_object());
  const std::vector<Member>& members = doc.members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "zeta");
  EXPECT_EQ(members[1].key, "alpha");
  EXPECT_EQ(members[2].key, "zeta");
  EXPECT_EQ(*doc.find("zeta"), Value::integer(1)) << "find answers the first";
  EXPECT_EQ(members[2].value, Value::integer(2));
  const Value& inner = members[1].value;
  EXPECT_EQ(inner.members()[0].key, "b");
  EXPECT_EQ(inner.members()[1].key, "a");
  EXPECT_EQ(inner.find("b")->items()[0], Value::boolean(true));
  EXPECT_TRUE(inner.find("b")->items()[1].is_null());
}

TEST(JsonParseTest, NumbersKeepTheirRange) {
  Value doc = parsed_doc(R"([0, -1, 18446744073709551615, -9223372036854775808, 1.5, 2e3])");
  const std::vector<Value>& items = doc.items();
  EXPECT_EQ(items[0].to_uint64(), 0u);
  EXPECT_TRUE(items[1].is_negative());
  EXPECT_EQ(items[1].to_uint64(), std::nullopt);
  EXPECT_EQ(items[2].to_uint64(), 18446744073709551615u);
  EXPECT_EQ(items[2].to_int64(), std::nullopt);
  EXPECT_EQ(items[3].to_int64(), INT64_MIN);
  EXPECT_EQ(items[4], Value::floating(1.5));
  EXPECT_EQ(items[5], Value::floating(2000.0));
  EXPECT_EQ(Value::integer(7), Value::unsigned_integer(7));
}

TEST(JsonParseTest, RefusesWhatIsNotStrictJson) {
  struct Case {
    const char* text;
    const char* fragment;
  };
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"{\"a\": 1,}", "line 1, column 9"},
      {"[1] x", "expected end of input"},
      {"// note\n{}", "syntax error"},
      {"{\"a\": \"\xff\"}", "ill-formed UTF-8"},
      {"1e400", "number overflow"},
      {"{'a': 1}", "syntax error"},
  };
  for (const Case& c : cases) {
    std::string error = parse_error(c.text);
    EXPECT_NE(error.find(c.fragment), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
  }
}

TEST(JsonParseTest, ChecksUtf8AndTheByteOrderMarkBeforeParsing) {
  // Outside strings the library would report a bare syntax error, and it
  // would skip a byte-order mark without a word.
  EXPECT_EQ(parse_error("{\"a\": 1}\xff"), "ill-formed UTF-8 text");
  EXPECT_EQ(parse_error("\xEF\xBB\xBF{}"), "byte-order mark is not allowed at the start of JSON text");
  EXPECT_NE(parse_error("{} \xEF\xBB\xBF").find("syntax error"), std::string::npos)
      << "elsewhere a byte-order mark is a stray character";
}

TEST(JsonParseTest, RefusesRepeatedKeysOnlyWhenAsked) {
  const char* text = R"({"a": {"b": 1, "c": [{"b": 1}, {"b": 2}]}, "d": {"x": 1, "x": 2}})";
  EXPECT_EQ(parse_error(text), "ok");
  JsonResult<Value> refused = parse(text, RepeatedKeys::Refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "duplicate key `x`");
  EXPECT_TRUE(parse(R"({"a": {"b": 1}, "b": {"a": 2}})", RepeatedKeys::Refused)) << "one key per object counts";
}

TEST(JsonParseTest, RefusesNestingDeeperThanTheLimit) {
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')), "ok");
  EXPECT_EQ(parse_error(std::string(129, '[') + std::string(129, ']')), "recursion limit exceeded");
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded");
}

TEST(JsonWriteTest, CompactAndIndentedLayoutsReadBack) {
  Value doc = Value::object();
  doc.insert("name", Value::string("a\"b\\c\n\x01"));
  doc.insert("empty", Value::array());
  doc.insert("list", Value::array({Value::integer(-3), Value::unsigned_integer(18446744073709551615u),
                                   Value::floating(1.0), Value::floating(0.1), Value::null()}));
  doc.insert("nested", Value::object({Member{"ok", Value::boolean(false)}}));
  doc.insert("none", Value::object());

  JsonResult<std::string> compact = write(doc, Layout::Compact);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact,
            R"({"name":"a\"b\\c\n\u0001","empty":[],"list":[-3,18446744073709551615,1.0,0.1,null],)"
            R"("nested":{"ok":false},"none":{}})");
  JsonResult<std::string> indented = write(doc, Layout::Indented);
  ASSERT_TRUE(indented);
  EXPECT_EQ(*indented,
            "{\n"
            "  \"name\": \"a\\\"b\\\\c\\n\\u0001\",\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    -3,\n"
            "    18446744073709551615,\n"
            "    1.0,\n"
            "    0.1,\n"
            "    null\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"ok\": false\n"
            "  },\n"
            "  \"none\": {}\n"
            "}");
  EXPECT_EQ(parsed_doc(*compact), doc);
  EXPECT_EQ(parsed_doc(*indented), doc);
}

TEST(JsonWriteTest, RefusesTextThatIsNotUtf8AndWritesNonFiniteAsNull) {
  Value doc = Value::object();
  doc.insert("list", Value::array({Value::string("ok"), Value::string("\xc3")}));
  JsonResult<std::string> text = write(doc, Layout::Compact);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "string is not valid UTF-8 (at `list[1]`)");
  EXPECT_EQ(*write(Value::floating(1.0 / 0.0), Layout::Compact), "null");
}

TEST(JsonWriteTest, SortedCompactOrdersKeysAtEveryDepth) {
  Value doc = parsed_doc(R"([{"type": "command", "command": "run.sh", "nested": {"z": [1, -2, 1.5], "a": null}}])");
  JsonResult<std::string> text = write_sorted_compact(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"([{"command":"run.sh","nested":{"a":null,"z":[1,-2,1.5]},"type":"command"}])");
  EXPECT_EQ(*write_sorted_compact(Value::string("tab\t\"q\" \x01")), R"("tab\t\"q\" \u0001")");
  EXPECT_FALSE(write_sorted_compact(Value::array({Value::string("\xc3")})));
}

}  // namespace
}  // namespace kivo::jsonio
