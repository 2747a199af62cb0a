/*
 * Feeds small JSON texts to the strict `parse`, the lenient `parse_foreign` and the locator
 * `position_of`, and checks the resulting values, error texts or line and column pairs. Strict
 * cases mostly go through two helpers: `parsed_doc` for texts that must parse and `parse_error`
 * for the message alone. The foreign reader is compared with nlohmann::json run on the same text,
 * so its expected messages come from the linked library. The tests share no state and can run in
 * any order.
 */
#include "jsonio/parse.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kivo::jsonio {
namespace {

// Uses EXPECT because a gtest ASSERT can't return from a non-void function; after a failure the
// caller goes on with a default `Value`.
Value parsed_doc(std::string_view text) {
  JsonResult<Value> value = parse(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().text());
  return value ? *value : Value();
}

// Success is folded into the text "ok", so one string comparison covers both outcomes.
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
  // The later duplicate is reached through `members()`, since `find` stops at the first.
  EXPECT_EQ(members[2].value, Value::integer(2));
  const Value& inner = members[1].value;
  EXPECT_EQ(inner.members()[0].key, "b");
  EXPECT_EQ(inner.members()[1].key, "a");
  EXPECT_EQ(inner.find("b")->items()[0], Value::boolean(true));
  EXPECT_TRUE(inner.find("b")->items()[1].is_null());
}

TEST(JsonParseTest, NumbersKeepTheirRange) {
  // The third number is 2^64-1, which fits only unsigned; the fourth is -2^63, the lowest signed
  // value. 2e3 is whole but stays floating because of its exponent.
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
  // Columns count from 1: in the second case the brace after the trailing comma is the ninth
  // character.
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
    // The library's own exception prefix must not leak into strict errors; `parse_foreign` keeps
    // it.
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
  }
}

TEST(JsonParseTest, ChecksUtf8AndTheByteOrderMarkBeforeParsing) {
  // Outside strings the library would report a bare syntax error, and it
  // would skip a byte-order mark without a word.
  EXPECT_EQ(parse_error("{\"a\": 1}\xff"), "ill-formed UTF-8 text");
  EXPECT_EQ(parse_error("\xEF\xBB\xBF{}"), "byte-order mark is not allowed at the start of JSON text");
  // The mark is well-formed UTF-8, so past the start it is the grammar that refuses it.
  EXPECT_NE(parse_error("{} \xEF\xBB\xBF").find("syntax error"), std::string::npos)
      << "elsewhere a byte-order mark is a stray character";
}

TEST(JsonParseTest, RefusesRepeatedKeysOnlyWhenAsked) {
  // `b` occurs in three separate objects, which is allowed; only `x` repeats within one.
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
  // These brackets are never closed, so getting the depth error shows the limit is applied while
  // descending, before the end of input is noticed.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded");
}

TEST(JsonParseTest, AForeignDocumentIsReadAsTheLibraryReadsIt) {
  JsonResult<Value> with_mark = parse_foreign("\xEF\xBB\xBF{\"a\": [1], \"a\": 2}");
  ASSERT_TRUE(with_mark) << with_mark.error().text();
  EXPECT_EQ(with_mark->members().size(), 2u) << "repeated keys stay for the reader to choose";
  for (std::string text : {std::string(), std::string("{"), std::string("{\"a\": \"\xff\"}"),
                           std::string("[1] \xff"), std::string("1e400"), std::string("{\"a\" 1}")}) {
    std::string library;
    try {
      nlohmann::json parsed = nlohmann::json::parse(text);
      ADD_FAILURE() << text << " -> " << parsed.dump();
    } catch (const nlohmann::json::exception& failure) {
      library = failure.what();
    }
    JsonResult<Value> ours = parse_foreign(text);
    ASSERT_FALSE(ours) << text;
    EXPECT_EQ(ours.error().text(), library) << text;
  }
}

TEST(JsonParseTest, PositionOfTheValueAtAPath) {
  const std::string text = "{\n  \"a\": [1,\n    {\"b\" :  \"x\"}],\n  \"c\":null}";
  struct Case {
    std::vector<tomlio::PathStep> path;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      {{}, 1, 1},
      {{tomlio::PathStep{"a"}}, 2, 8},
      {{tomlio::PathStep{"a"}, tomlio::PathStep{{}, 1, true}}, 3, 5},
      {{tomlio::PathStep{"a"}, tomlio::PathStep{{}, 1, true}, tomlio::PathStep{"b"}}, 3, 13},
      {{tomlio::PathStep{"c"}}, 4, 7},
      {{tomlio::PathStep{"missing"}}, 0, 0},
      {{tomlio::PathStep{"a"}, tomlio::PathStep{{}, 2, true}}, 0, 0},
  };
  for (const Case& c : cases) {
    tomlio::Position at = position_of(text, c.path);
    EXPECT_EQ(at.line, c.line) << c.path.size();
    EXPECT_EQ(at.column, c.column) << c.path.size();
  }
  // Text that breaks off before the key is found yields an unknown position.
  EXPECT_FALSE(position_of("{\"a\": ", std::vector<tomlio::PathStep>{tomlio::PathStep{"b"}}).known());
}

}  // namespace
}  // namespace kivo::jsonio
