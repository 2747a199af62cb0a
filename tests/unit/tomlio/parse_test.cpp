/*
 * Feeds TOML texts to parse() and checks the Value tree or the error that comes back. Good texts
 * mostly go through parsed(), which records a failure and hands back a table, and keys() then
 * boils a table down to its key order for comparison. Texts that must be refused call parse()
 * directly, because those tests need the error's message and position. The nesting cases build
 * their texts with dotted() around k_max_depth, so they sit on both sides of the limit.
 */
#include "tomlio/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kivo::tomlio {
namespace {

// Looks at one level only: nested tables contribute their key but not their members. The result is
// compared as a vector, so a wrong order fails just like a missing key.
std::vector<std::string> keys(const Value& table) {
  std::vector<std::string> out;
  for (const Member& member : table.members()) {
    out.push_back(member.key);
  }
  return out;
}

// A failed parse is recorded with its error text and an empty table is returned. EXPECT_TRUE is
// used because the fatal ASSERT_ macros can't be used in a function that returns a value.
Value parsed(std::string_view text) {
  TomlResult<Value> doc = parse(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  return doc ? *doc : Value::table();
}

using Keys = std::vector<std::string>;

TEST(ParseTest, TablesKeepDocumentOrderAtEveryLevel) {
  // `dependencies` has no header of its own. It takes its place from [dependencies.zulu], so it
  // comes before `settings` although two more of its sub-tables follow later in the text.
  Value doc = parsed(R"(zeta = 1
alpha = 2

[dependencies.zulu]
url = "z"

[settings]
targets = ["b", "a"]

[dependencies.alpha]
version = "1"
path = "p"

[dependencies.mike]
)");
  EXPECT_EQ(keys(doc), (Keys{"zeta", "alpha", "dependencies", "settings"}));
  const Value* deps = doc.find("dependencies");
  ASSERT_NE(deps, nullptr);
  EXPECT_EQ(keys(*deps), (Keys{"zulu", "alpha", "mike"})) << "sub-tables declared apart come back in file order";
  EXPECT_EQ(keys(*deps->find("alpha")), (Keys{"version", "path"}));
  EXPECT_EQ(doc.find("settings")->find("targets")->items()[0].as_string(), "b");
}

TEST(ParseTest, InlineTablesDottedKeysAndArraysOfTablesKeepOrder) {
  Value doc = parsed(R"(rename = { z = "1", b = "2", m = "3" }
site.zz = 1
site.aa = 2
[[rules]]
b = 1
a = 2
[[rules]]
y = 1
x = 2
)");
  EXPECT_EQ(keys(doc), (Keys{"rename", "site", "rules"}));
  EXPECT_EQ(keys(*doc.find("rename")), (Keys{"z", "b", "m"}));
  EXPECT_TRUE(doc.find("rename")->is_inline());
  EXPECT_EQ(keys(*doc.find("site")), (Keys{"zz", "aa"}));
  const Value& rules = *doc.find("rules");
  // Two [[rules]] headers make two separate elements, each with its own key order, rather than one
  // merged table.
  ASSERT_EQ(rules.items().size(), 2u);
  EXPECT_EQ(keys(rules.items()[0]), (Keys{"b", "a"}));
  EXPECT_EQ(keys(rules.items()[1]), (Keys{"y", "x"}));
}

TEST(ParseTest, SuperTableDeclaredAfterItsChildKeepsFirstMention) {
  // [b.inner] brings `b` into being before `a` is seen, and the later [b] header reopens that same
  // table. So `b` stays first, and `z` lands after `inner` inside it.
  Value doc = parsed(R"([b.inner]
x = 1
[a]
y = 2
[b]
z = 3
)");
  EXPECT_EQ(keys(doc), (Keys{"b", "a"}));
  EXPECT_EQ(keys(*doc.find("b")), (Keys{"inner", "z"}));
}

TEST(ParseTest, ScalarKindsAndPositions) {
  Value doc = parsed(R"(s = "text"
i = -42
f = 2.5
b = true
d = 1979-05-27
t = 07:32:00.5
ldt = 1979-05-27T07:32:00
odt = 1979-05-27T00:32:00-07:00
)");
  EXPECT_EQ(doc.find("s")->as_string(), "text");
  EXPECT_EQ(doc.find("i")->as_integer(), -42);
  EXPECT_EQ(doc.find("f")->as_float(), 2.5);
  EXPECT_TRUE(doc.find("b")->as_boolean());
  EXPECT_EQ(doc.find("d")->as_date(), (Date{1979, 5, 27}));
  // The last part counts nanoseconds, so the half second in 07:32:00.5 is 500000000.
  EXPECT_EQ(doc.find("t")->as_time(), (Time{7, 32, 0, 500000000}));
  EXPECT_FALSE(doc.find("ldt")->as_date_time().offset_minutes.has_value());
  // The offset is kept in signed minutes: -07:00 is -7 * 60 = -420. The local date-time checked
  // just above has no offset at all, which is different from an offset of zero.
  EXPECT_EQ(doc.find("odt")->as_date_time().offset_minutes, -420);
  // Positions count lines and columns from 1. In `i = -42` the value starts at its minus sign, the
  // fifth character of the second line.
  EXPECT_EQ(doc.find("i")->position(), (Position{2, 5}));
  EXPECT_EQ(doc.members()[1].key_position, (Position{2, 1}));
}

TEST(ParseTest, SyntaxErrorsAndRepeatedKeysAreRefusedWithAPosition) {
  // In order: a missing value, a repeated key, a repeated table header, an unclosed string and an
  // unclosed array.
  for (const char* text : {"a = \n", "a = 1\na = 2\n", "[t]\n[t]\n", "a = \"open\n", "x = [1,\n"}) {
    TomlResult<Value> doc = parse(text);
    // Must be fatal, since the lines below read doc.error(), which only makes sense for a failed
    // result.
    ASSERT_FALSE(doc) << text;
    EXPECT_FALSE(doc.error().message.empty()) << text;
    EXPECT_TRUE(doc.error().position.known()) << text;
    EXPECT_NE(doc.error().text().find("line "), std::string::npos) << doc.error().text();
  }
}

// Texts that used to reach a false assertion or unreachable code inside the
// TOML library: a parse error with a position in every build.
TEST(ParseTest, TextThatBrokeTheLibraryIsAParseError) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[[[", "expected bare key starting character or string delimiter, saw '['"},
      {"[[", "encountered end-of-file"},
      {"[[a]", "encountered end-of-file"},
      {"[a.[", "expected bare key starting character or string delimiter, saw '['"},
      {"a=[[[", "encountered end-of-file"},
      {"x = [}", ""},
      {"a-x = [[\t}", ""},
      // A character right after a key, at both ends of each block of code
      // points that fell through the library's white-space table.
      {"café = 1", "expected '=', saw 'é'"},
      {"[dependencies.café]", "expected ']', saw 'é'"},
      {"naïve = 1", "expected '=', saw 'ï'"},
      {"a\u00a1 = 1", ""},
      {"a\u0499 = 1", ""},
      {"a\u2c5e = 1", ""},
      {"a\u3057 = 1", ""},
      {"a\ufb26 = 1", ""},
      {"a\ufefe = 1", ""},
      {"a = 1 \u00e9", "expected a comment or whitespace"},
  };
  for (const Case& c : cases) {
    TomlResult<Value> doc = parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_TRUE(doc.error().position.known()) << c.text;
    // A substring match, so a case can give just the telling part of a longer message.
    EXPECT_NE(doc.error().message.find(c.message), std::string::npos) << c.text << ": " << doc.error().message;
  }
}

// Joins that many `a` segments with dots: dotted(3) is "a.a.a". Both 0 and 1 give a single "a".
std::string dotted(std::size_t segments) {
  std::string out = "a";
  for (std::size_t i = 1; i < segments; ++i) {
    out += ".a";
  }
  return out;
}

TEST(ParseTest, NestingDeeperThanTheLimitIsRefused) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The limits add up. A header of 40 segments and a key of 30 make 70, beyond 64. In the last
  // case three [[...]] headers count twice each, for array and element, so 6 + 60 = 66 is refused,
  // where counting only the names would give 63.
  const Case cases[] = {
      {"[" + dotted(k_max_depth) + "]\n", true},
      {"[" + dotted(k_max_depth + 1) + "]\n", false},
      {"[" + dotted(50'000) + "]\n", false},
      {"[[" + dotted(50'000) + "]]\n", false},
      {dotted(k_max_depth - 1) + " = {}\n", true},
      {dotted(50'000) + " = 1\n", false},
      // Header and key each within the limit, together beyond it.
      {"[" + dotted(40) + "]\n" + dotted(30) + " = 1\n", false},
      {"a = " + std::string(k_max_depth, '[') + std::string(k_max_depth, ']') + "\n", true},
      {"a = " + std::string(k_max_depth + 1, '[') + std::string(k_max_depth + 1, ']') + "\n", false},
      // Each element of an array of tables is one level below its array.
      {"[[a]]\n[[a.a]]\n[[a.a.a]]\n" + dotted(60) + " = 1\n", false},
  };
  for (const Case& c : cases) {
    TomlResult<Value> doc = parse(c.text);
    // The longest texts run to about 100,000 characters, so failure output shows just the first
    // 40.
    std::string shown = c.text.substr(0, 40);
    if (c.accepted) {
      EXPECT_TRUE(doc) << shown << ": " << doc.error().text();
      continue;
    }
    ASSERT_FALSE(doc) << shown;
    // The number is spelled out here while the cases follow k_max_depth, so a new limit has to be
    // carried into this string too.
    EXPECT_NE(doc.error().message.find("nesting deeper than 64 levels"), std::string::npos)
        << shown << ": " << doc.error().message;
    EXPECT_TRUE(doc.error().position.known()) << shown;
  }
}

TEST(ParseTest, EmptyTextIsAnEmptyTable) {
  Value doc = parsed("");
  // parsed() also returns an empty table on failure, so a refusal of the empty text would show up
  // through its own expectation, not through these two.
  EXPECT_TRUE(doc.is_table());
  EXPECT_TRUE(doc.members().empty());
}

}  // namespace
}  // namespace kivo::tomlio
