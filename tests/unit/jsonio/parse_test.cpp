#include "jsonio/parse.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kivo::jsonio {
namespace {

std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonParseTest, ReadsADocument) {
  Result<nlohmann::json, Error> doc = parse(R"({"a": [1, "x", {"b": null}], "c": true})");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ((*doc)["a"][1], "x");
  EXPECT_TRUE((*doc)["c"].get<bool>());
}

TEST(JsonParseTest, NestingDeeperThanTheLimitIsRefused) {
  struct Case {
    std::string text;
    bool accepted;
  };
  std::string objects = "1";
  for (std::size_t i = 0; i < k_max_depth; ++i) {
    objects = "{\"a\":" + objects + "}";
  }
  const Case cases[] = {
      {nested(k_max_depth, '[', ']'), true},
      {nested(k_max_depth + 1, '[', ']'), false},
      {objects, true},
      {"[" + objects + "]", false},
      // Read no further than the level too deep: no end is needed.
      {std::string(100'000, '['), false},
  };
  for (const Case& c : cases) {
    Result<nlohmann::json, Error> doc = parse(c.text);
    if (c.accepted) {
      EXPECT_TRUE(doc) << c.text.substr(0, 20) << ": " << doc.error().message;
      continue;
    }
    ASSERT_FALSE(doc) << c.text.substr(0, 20);
    EXPECT_EQ(doc.error().message, "nesting deeper than 64 levels");
  }
}

TEST(JsonParseTest, SyntaxErrorsAndBadUtf8AreRefused) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "\"\xff\"", "[1] [2]"}) {
    Result<nlohmann::json, Error> doc = parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().message.find("parse error"), std::string::npos) << doc.error().message;
  }
}

}  // namespace
}  // namespace kivo::jsonio
