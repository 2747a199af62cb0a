#include "target/json_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonio/parse.hpp"

namespace kivo::target {
namespace {

JsonDocument doc(std::string_view text) {
  Result<JsonDocument> parsed = parse_json_config(text, "f.json");
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : JsonDocument();
}

jsonio::Value value(std::string_view text) {
  auto parsed = jsonio::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : jsonio::Value();
}

TEST(JsonEqualTest, KindStrictComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.0", true},
      {"1.5", "15e-1", true},
      {"-1", "-1", true},
      {"-1", "18446744073709551615", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"0", "false", false},
      {"null", "null", true},
      {"\"a\\u0000b\"", "\"a\\u0000b\"", true},
      {"\"a\\u0000b\"", "\"a\"", false},
      {"[1, 2]", "[2, 1]", false},
      {"[[], {}]", "[[], {}]", true},
      {"{\"a\": 1, \"b\": [1.0]}", "{\"b\": [1.0], \"a\": 1}", true},
      {"{\"a\": 1}", "{\"a\": 1, \"b\": 2}", false},
      {"{\"a\": {\"x\": 1}}", "{\"a\": {\"x\": 1.0}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(json_equal(doc(c.a), doc(c.b)), c.equal);
    EXPECT_EQ(json_equal(doc(c.b), doc(c.a)), c.equal);
  }
  // The same integer held signed (built in memory) and unsigned (parsed).
  EXPECT_TRUE(json_equal(JsonDocument::integer(7), doc("7")));
  EXPECT_FALSE(json_equal(JsonDocument::integer(7), doc("7.0")));
  // Objects compare as maps: members in any order, the last of a repeated key.
  EXPECT_TRUE(json_equal(value("{\"b\": 1, \"a\": 2, \"b\": [3]}"), doc("{\"a\": 2, \"b\": [3]}")));
}

TEST(JsonDocumentTest, ReadsAndWritesInTheFileLayout) {
  // Keys sorted by bytes at every level, floats kept as floats, an integer
  // past 64 bits read as a float, UTF-8 kept, empty containers on one line,
  // no final line break.
  JsonDocument document =
      doc("{\"b\": {\"z\": 1, \"a\": 1.0}, \"a\": [], \"B\": {}, \"r\": 2, \"u\": \"gr\xC3\xBC\xC3\x9F\\u0000\","
          " \"big\": 18446744073709551616, \"max\": 18446744073709551615}");
  Result<std::string> text = serialize_config(document, "f.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"B\": {},\n"
            "  \"a\": [],\n"
            "  \"b\": {\n"
            "    \"a\": 1.0,\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"big\": 1.8446744073709552e+19,\n"
            "  \"max\": 18446744073709551615,\n"
            "  \"r\": 2,\n"
            "  \"u\": \"gr\xC3\xBC\xC3\x9F\\u0000\"\n"
            "}");
}

// Written back with one member per key, a repeated key would lose all but
// one of its values.
TEST(JsonDocumentTest, RepeatedKeyIsRefusedAtAnyDepth) {
  for (const char* text : {"{\"r\": 1, \"r\": 2}", "{\"a\": {\"b\": [{\"r\": 1, \"x\": 0, \"r\": 1}]}}"}) {
    Result<JsonDocument> parsed = parse_json_config(text, "/p/.mcp.json");
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "config error: invalid config: /p/.mcp.json is not valid JSON: duplicate key `r`");
  }
}

TEST(JsonDocumentTest, SerializeErrorNamesTheFileAndTheByte) {
  const std::string prefix = "config error: invalid config: failed to serialize /p/.claude/.mcp.json: ";
  const std::pair<JsonDocument, std::string> cases[] = {
      {JsonDocument::object({{"bad", JsonDocument::string("ok\xFF")}}), "invalid UTF-8 byte at index 2: 0xFF"},
      {JsonDocument::object({{"z", JsonDocument::string("\xC3")}, {"a\xE2\x82", JsonDocument::null()}}),
       "incomplete UTF-8 string; last byte: 0x82"},
  };
  for (const auto& [document, what] : cases) {
    Result<std::string> text = serialize_config(document, "/p/.claude/.mcp.json");
    ASSERT_FALSE(text) << what;
    EXPECT_EQ(text.error().message(), prefix + what);
  }
}

TEST(HookEntriesTest, AppendAndRemove) {
  JsonDocument hooks = JsonDocument::object();
  Result<bool> appended = append_hook_entries(hooks, "Stop", {}, "f.json");
  ASSERT_TRUE(appended);
  EXPECT_FALSE(*appended);
  EXPECT_TRUE(hooks.members().empty());
  auto stop = [&hooks]() -> const JsonDocument& { return *hooks.find("Stop"); };

  hooks = doc("{\"Stop\": [{\"user\": 1}], \"Bad\": {}}");
  appended = append_hook_entries(hooks, "Stop", {value("{\"k\": 1}"), value("{\"k\": 2}")}, "f.json");
  ASSERT_TRUE(appended);
  EXPECT_TRUE(*appended);
  EXPECT_TRUE(json_equal(stop(), doc("[{\"user\": 1}, {\"k\": 1}, {\"k\": 2}]")));
  // What the file already holds is not added again, one held entry for one
  // new one: a sync stopped before its lock was written left them there.
  appended = append_hook_entries(hooks, "Stop", {value("{\"k\": 2}")}, "f.json");
  ASSERT_TRUE(appended);
  EXPECT_FALSE(*appended);
  appended = append_hook_entries(hooks, "Stop", {value("{\"k\": 1}"), value("{\"k\": 1}")}, "f.json");
  ASSERT_TRUE(appended);
  EXPECT_TRUE(*appended);
  EXPECT_TRUE(json_equal(stop(), doc("[{\"user\": 1}, {\"k\": 1}, {\"k\": 2}, {\"k\": 1}]")));
  hooks.find("Stop")->items().pop_back();
  appended = append_hook_entries(hooks, "Bad", {value("1")}, "f.json");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message(), "config error: invalid config: f.json: hooks.Bad is not an array");

  // Two expected, one present: that one goes, the other counts as not found.
  HookEntryRemoval removal = remove_hook_entries(hooks, "Stop", {doc("{\"k\": 2}"), doc("{\"k\": 3}")});
  EXPECT_EQ(removal.not_found, 1u);
  EXPECT_TRUE(removal.removed);
  EXPECT_TRUE(json_equal(stop(), doc("[{\"user\": 1}, {\"k\": 1}]")));
  // Kind-strict: 1.0 is not the written 1.
  removal = remove_hook_entries(hooks, "Stop", {doc("{\"k\": 1.0}")});
  EXPECT_EQ(removal.not_found, 1u);
  EXPECT_FALSE(removal.removed);
  removal = remove_hook_entries(hooks, "Stop", {doc("{\"user\": 1}"), doc("{\"k\": 1}")});
  EXPECT_EQ(removal.not_found, 0u);
  EXPECT_EQ(hooks.find("Stop"), nullptr);
  removal = remove_hook_entries(hooks, "Missing", {doc("1"), doc("2")});
  EXPECT_EQ(removal.not_found, 2u);
  EXPECT_FALSE(removal.removed);
}

}  // namespace
}  // namespace kivo::target
