#include "cli/output/json_output.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kivo::cli::output {
namespace {

std::string text_of(const nlohmann::json& value, JsonLayout layout = JsonLayout::Compact) {
  Result<std::string> text = json_text(value, layout);
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  return text ? *text : std::string();
}

TEST(JsonOutputTest, GenericObjectsSortKeysByBytesAtEveryDepth) {
  nlohmann::json value = nlohmann::json::object();
  value["name"] = "n";
  value["kind"] = "k";
  value["description"] = "d";
  value["Zeta"] = 1;  // upper case sorts before lower case
  value["nested"] = {{"model-invocable", true}, {"b", nullptr}, {"a", nlohmann::json::array()}};
  EXPECT_EQ(text_of(value),
            R"({"Zeta":1,"description":"d","kind":"k","name":"n","nested":{"a":[],"b":null,"model-invocable":true}})");
}

TEST(JsonOutputTest, TypedRecordsKeepTheirOrder) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["ok"] = true;
  value["kind"] = "agent";
  value["count"] = 18446744073709551615ull;
  value["inner"] = nlohmann::ordered_json::object({{"z", 1}, {"a", -2}});
  Result<std::string> text = json_text(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"ok":true,"kind":"agent","count":18446744073709551615,"inner":{"z":1,"a":-2}})");
}

TEST(JsonOutputTest, EscapesOnlyQuotesBackslashesAndControls) {
  const std::string raw = "q\" b\\ \b\f\n\r\t \x01\x1f \x7f é / ✓";
  EXPECT_EQ(text_of(nlohmann::json(raw)), "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f é / ✓\"");
}

TEST(JsonOutputTest, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::json value = nlohmann::json::object();
  value["path"] = std::string("a\xff" "b");
  value[std::string("k\xc3")] = std::string("trailing\xe2\x9c");
  const std::string replacement = "\xef\xbf\xbd";
  EXPECT_EQ(text_of(value), "{\"k" + replacement + "\":\"trailing" + replacement + "\",\"path\":\"a" + replacement +
                                "b\"}");
}

TEST(JsonOutputTest, IndentedFormUsesTwoSpaces) {
  nlohmann::json value = {{"b", nlohmann::json::array()}, {"a", {{"x", 1}}}, {"c", {1, 2}}, {"d", nlohmann::json::object()}};
  EXPECT_EQ(text_of(value, JsonLayout::Indented),
            "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": [],\n  \"c\": [\n    1,\n    2\n  ],\n  \"d\": {}\n}");
}

TEST(JsonOutputTest, WriteJsonLineAppendsOneLineBreak) {
  std::string out;
  ASSERT_TRUE(write_json_line(Sink::buffer(out), nlohmann::json::array()));
  ASSERT_TRUE(write_json_line(Sink::buffer(out), nlohmann::ordered_json({{"b", 1}, {"a", 2}})));
  EXPECT_EQ(out, "[]\n{\"b\":1,\"a\":2}\n");
}

}  // namespace
}  // namespace kivo::cli::output
