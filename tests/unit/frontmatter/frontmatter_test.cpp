/*
 * Checks how a markdown text is split into a YAML block and a body, and how the two are joined
 * again. Most tests parse a text, perhaps set a key, render it and often parse the result once
 * more. The body must come back byte for byte and the keys in their order, while the block is
 * rewritten in one plain style. A text without a closed block is all body, not an error.
 */
#include "frontmatter/frontmatter.hpp"

#include <gtest/gtest.h>

#include "types/frontmatter_value.hpp"

namespace kivo::frontmatter {
namespace {

using yamlio::Value;

// A value-returning function can't use ASSERT, so a failed parse is reported and an empty
// Frontmatter returned. Without that fallback the caller would dereference an error.
Frontmatter parse_ok(const std::string& text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
  return parsed ? *parsed : Frontmatter{};
}

std::string render_ok(const Frontmatter& fm) {
  auto rendered = render(fm);
  EXPECT_TRUE(rendered) << (rendered ? "" : rendered.error().message);
  return rendered ? *rendered : std::string();
}

TEST(FrontmatterTest, DelimiterLines) {
  struct Case {
    const char* text;
    bool has_block;
    const char* body;
    std::size_t keys;
  };
  // A delimiter is three dashes at the very start of a line with only whitespace after them, where
  // a tab, a carriage return and U+3000 all count. The first closing line ends the block, so later
  // ones belong to the body, and it may end the text without a newline. If either delimiter is
  // missing, the body is the whole text, opening dashes included.
  const Case cases[] = {
      {"---\nname: a\n---\nbody\n", true, "body\n", 1},
      {"--- \t\r\nname: a\n---  \r\nbody", true, "body", 1},
      {"---\u3000\nname: a\n---\n", true, "", 1},
      {"---\nname: a\n---", true, "", 1},
      {"---\n---\nbody", true, "body", 0},
      {"---\n\n  \n---\nbody", true, "body", 0},
      {"---\nname: a\n---\nx\n---\ny\n", true, "x\n---\ny\n", 1},
      {" ---\nname: a\n---\nbody", false, " ---\nname: a\n---\nbody", 0},
      {"----\nname: a\n---\nbody", false, "----\nname: a\n---\nbody", 0},
      {"---x\nname: a\n---\n", false, "---x\nname: a\n---\n", 0},
      {"---", false, "---", 0},
      {"---\n", false, "---\n", 0},
      {"---\nname: a\nno close\n", false, "---\nname: a\nno close\n", 0},
      {"---\nname: a\n ---\n", false, "---\nname: a\n ---\n", 0},
      {"---\nname: a\r\n---\r\nbody\r\n", true, "body\r\n", 1},
      {"", false, "", 0},
      {"plain markdown\n", false, "plain markdown\n", 0},
  };
  for (const Case& c : cases) {
    Frontmatter fm = parse_ok(c.text);
    EXPECT_EQ(fm.has_block, c.has_block) << c.text;
    EXPECT_EQ(fm.body, c.body) << c.text;
    EXPECT_EQ(fm.mapping.size(), c.keys) << c.text;
  }
}

TEST(FrontmatterTest, BlockContents) {
  EXPECT_TRUE(parse_ok("---\n~\n---\n").mapping.empty());
  EXPECT_TRUE(parse_ok("---\nnull\n---\n").mapping.empty());
  EXPECT_TRUE(parse_ok("---\n# just a comment\n---\n").mapping.empty());
  // The tagged case has the shape of a mapping, but a tag on the block as a whole gets it refused.
  // Tags on single values are accepted, as a later test shows.
  for (const char* not_mapping : {"---\n- a\n- b\n---\n", "---\nword\n---\n", "---\n!tag {a: 1}\n---\n",
                                  "---\n\"quoted\"\n---\n"}) {
    auto parsed = parse(not_mapping);
    ASSERT_FALSE(parsed) << not_mapping;
    EXPECT_EQ(parsed.error().message(), "frontmatter is not a YAML mapping");
  }
  for (const char* malformed : {"---\ntools: [a, b\n---\n", "---\nname: a\nname: b\n---\n", "---\na: b: c\n---\n"}) {
    auto parsed = parse(malformed);
    ASSERT_FALSE(parsed) << malformed;
    EXPECT_EQ(parsed.error().kind, FrontmatterError::Kind::Malformed);
    EXPECT_EQ(parsed.error().message().rfind("malformed YAML frontmatter: line ", 0), 0u) << parsed.error().message();
  }
  EXPECT_EQ(parse("---\nname: a\nname: b\n---\n").error().message(),
            "malformed YAML frontmatter: line 3, column 1: duplicate key `name`");
}

TEST(FrontmatterTest, HostileBlocksAreMalformedNotACrash) {
  // The brackets are never closed, yet the error names the depth, so the limit of 64 must act
  // before the end of the block is reached.
  std::string deep = "---\nk: " + std::string(5000, '[') + "\n---\n";
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().message().find("nesting deeper than 64 levels"), std::string::npos);

  // Each level lists the one before it eight times. Level a holds 8 scalars, b holds 64 and h
  // would hold 8^8 = 16,777,216, all from a few hundred bytes of text.
  std::string bomb = "---\na: &a [x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'h'; ++level) {
    std::string prev(1, static_cast<char>(level - 1));
    bomb += std::string(1, level) + ": &" + level + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  bomb += "---\n";
  parsed = parse(bomb);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().message().find("aliases expand"), std::string::npos);
}

TEST(FrontmatterTest, RenderKeepsBodyBytesAndKeyOrder) {
  const std::string text =
      "---\n"
      "zeta: last-first\n"
      "name: reviewer   # a comment\n"
      "tools: [Read, 'Grep']\n"
      "alpha: 1\n"
      "---\n"
      "\r\n# Body\n---\nstill body\t \n\n\xff raw bytes";
  Frontmatter fm = parse_ok(text);
  std::string rendered = render_ok(fm);
  // The comment and the quotes around Grep are dropped and the inline list becomes an indented
  // one, but zeta stays first. The body keeps its carriage return, its own `---` line, the
  // trailing blanks and a byte that is not valid UTF-8.
  EXPECT_EQ(rendered,
            "---\n"
            "zeta: last-first\n"
            "name: reviewer\n"
            "tools:\n"
            "  - Read\n"
            "  - Grep\n"
            "alpha: 1\n"
            "---\n"
            "\r\n# Body\n---\nstill body\t \n\n\xff raw bytes");
  Frontmatter again = parse_ok(rendered);
  EXPECT_EQ(again.mapping, fm.mapping);
  EXPECT_EQ(again.body, fm.body);
  // The rewriting settles after one pass, so rendering again changes nothing more.
  EXPECT_EQ(render_ok(again), rendered) << "rendering is stable";
}

TEST(FrontmatterTest, RenderWithoutBlockAndAfterSet) {
  const std::string plain = "# Title\n\nno front matter\n";
  Frontmatter fm = parse_ok(plain);
  EXPECT_EQ(render_ok(fm), plain);

  set(fm, "name", Value("x"));
  // Setting a key on a text without a block creates one, and the whole old text follows it as the
  // body.
  EXPECT_TRUE(fm.has_block);
  EXPECT_EQ(render_ok(fm), "---\nname: x\n---\n" + plain);

  // has_block, not the number of keys, decides whether delimiters are written: this block is empty
  // and still comes back, while the plain text above got none.
  Frontmatter empty_block = parse_ok("---\n---\nbody");
  EXPECT_EQ(render_ok(empty_block), "---\n---\nbody");

  // An unclosed block is body, and stays byte for byte.
  const std::string unclosed = "---\nname: a\n";
  EXPECT_EQ(render_ok(parse_ok(unclosed)), unclosed);
}

TEST(FrontmatterTest, SetReplacesInPlaceAndQuotesLookalikeStrings) {
  Frontmatter fm = parse_ok("---\na: 1\nb: 2\nc: 3\n---\nbody");
  set(fm, "b", Value("123"));
  set(fm, "d", Value("true"));
  set(fm, "e", Value("null"));
  set(fm, "f", Value("1.5"));
  set(fm, "g", Value::integer(7));
  std::string rendered = render_ok(fm);
  // b keeps its place between a and c, and new keys go to the end. The strings are quoted because
  // a bare 123, true, null or 1.5 would read back as another type; the real integer 7 stays bare.
  EXPECT_EQ(rendered, "---\na: 1\nb: \"123\"\nc: 3\nd: \"true\"\ne: \"null\"\nf: \"1.5\"\ng: 7\n---\nbody");
  Frontmatter back = parse_ok(rendered);
  EXPECT_EQ(*back.mapping.find("b"), Value("123"));
  EXPECT_EQ(*back.mapping.find("d"), Value("true"));
  EXPECT_EQ(*back.mapping.find("g"), Value::integer(7));
}

TEST(FrontmatterTest, TagsSurviveARewrite) {
  Frontmatter fm = parse_ok("---\nname: !custom reviewer\nmodel: !!str 42\nextra: !x {a: [1]}\n---\n");
  // The name is found although its value carries a tag of its own.
  EXPECT_EQ(get_name(fm.mapping), "reviewer");
  Frontmatter back = parse_ok(render_ok(fm));
  EXPECT_EQ(back.mapping, fm.mapping) << render_ok(fm);
}

TEST(FrontmatterTest, GetNameAndValueLookup) {
  EXPECT_EQ(get_name(parse_ok("---\nname: reviewer\n---\n").mapping), "reviewer");
  EXPECT_EQ(get_name(parse_ok("---\nname: \"123\"\n---\n").mapping), "123");
  // Only a string counts as a name: a bare 123 is an integer and gives nothing, while the quoted
  // one above does.
  EXPECT_EQ(get_name(parse_ok("---\nname: 123\n---\n").mapping), std::nullopt);
  EXPECT_EQ(get_name(parse_ok("---\nname: [a]\n---\n").mapping), std::nullopt);
  EXPECT_EQ(get_name(parse_ok("---\ntitle: x\n---\n").mapping), std::nullopt);

  yamlio::Mapping mapping = parse_ok("---\nname: a\ntools: [x]\n---\n").mapping;
  auto entry = types::frontmatter_value(mapping, "tools");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "tools");
  EXPECT_EQ(entry->second, Value(yamlio::Sequence{Value("x")}));
  EXPECT_EQ(types::frontmatter_value(mapping, "missing"), std::nullopt);
}

}  // namespace
}  // namespace kivo::frontmatter
