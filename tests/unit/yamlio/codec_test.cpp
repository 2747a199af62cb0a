/*
 * Checks the YAML reader and writer against fixed results and against each other. parse turns text
 * into a Value or an error with a message, and render turns a Value into text; the round-trip
 * tests render a value, parse the text and require an equal value. The reader limits nesting and
 * the expansion of aliases, and refuses duplicate keys, bad encodings, noncharacters and malformed
 * tags. Several of these refusals keep the promise that what was read can be written again.
 * Equality here is between values, never between the texts.
 */
#include "yamlio/codec.hpp"

#include <gtest/gtest.h>

#include "support/growth.hpp"

#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace kivo::yamlio {
namespace {

// Uses EXPECT because gtest's ASSERT macros can stand only in functions returning void. After a
// failure it returns a null Value, so the calling test goes on and may report more.
Value parse_ok(const std::string& text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? *parsed : Value();
}

// Returns an empty string when the text was accepted, so the caller's search for a message fails
// too.
std::string parse_error(const std::string& text) {
  auto parsed = parse(text);
  EXPECT_FALSE(parsed) << text << " was accepted as " << (parsed ? debug_notation(*parsed) : "");
  return parsed ? "" : parsed.error().message;
}

// The reference points into the given mapping, which must live as long as it is used. A temporary
// document inside a single EXPECT_EQ lasts long enough.
const Value& at(const Value& mapping, std::string_view key) {
  // Stands for an absent key. It is a tagged null, so it differs from the plain null expected of
  // keys such as "empty", and it is static so that the reference returned stays valid.
  static const Value missing(Tagged("!missing", Value()));
  const Value* found = mapping.as_mapping() ? mapping.as_mapping()->find(key) : nullptr;
  return found ? *found : missing;
}

// Only plain scalars are resolved to null, booleans or numbers; quoted and block scalars stay
// strings whatever they look like. "|" keeps the final newline, giving "42\n", while ">-" strips
// it, giving "7". A plain "yes" is a string, not a boolean.
TEST(YamlCodecTest, ScalarsAreTypedByStyle) {
  Value doc = parse_ok(
      "plain_int: 123\n"
      "quoted_int: \"123\"\n"
      "single_bool: 'true'\n"
      "plain_bool: true\n"
      "empty:\n"
      "tilde: ~\n"
      "quoted_null: \"null\"\n"
      "float: 1.5\n"
      "hex: 0x10\n"
      "literal: |\n"
      "  42\n"
      "folded: >-\n"
      "  7\n"
      "word: yes\n");
  EXPECT_EQ(at(doc, "plain_int"), Value::integer(123));
  EXPECT_EQ(at(doc, "quoted_int"), Value("123"));
  EXPECT_EQ(at(doc, "single_bool"), Value("true"));
  EXPECT_EQ(at(doc, "plain_bool"), Value::boolean(true));
  EXPECT_EQ(at(doc, "empty"), Value());
  EXPECT_EQ(at(doc, "tilde"), Value());
  EXPECT_EQ(at(doc, "quoted_null"), Value("null"));
  EXPECT_EQ(at(doc, "float"), Value::floating(1.5));
  EXPECT_EQ(at(doc, "hex"), Value::integer(16));
  EXPECT_EQ(at(doc, "literal"), Value("42\n"));
  EXPECT_EQ(at(doc, "folded"), Value("7"));
  EXPECT_EQ(at(doc, "word"), Value("yes"));
}

// A tag is kept as a wrapper, and the scalar inside is still typed by its own style: "!foo 12"
// holds an integer and "!foo \"12\"" a string. The style must be found even with an anchor before
// the tag or a line break after it. On a value "!!str" stays as a wrapper, while on a plain key it
// is dropped.
TEST(YamlCodecTest, ExplicitTagsWrapTheValue) {
  Value doc = parse_ok(
      "local: !foo bar\n"
      "local_num: !foo 12\n"
      "local_quoted: !foo \"12\"\n"
      "local_anchor: &a !foo '13'\n"
      "next_line: !foo\n"
      "  \"14\"\n"
      "core: !!str x\n"
      "verbatim: !<tag:example.com,2024:v> z\n"
      "bang: ! 15\n"
      "empty: !foo\n"
      "seq: !list [1, !e \"2\"]\n"
      "map: !m {a: 1}\n");
  EXPECT_EQ(at(doc, "local"), Value(Tagged("!foo", Value("bar"))));
  EXPECT_EQ(at(doc, "local_num"), Value(Tagged("!foo", Value::integer(12))));
  EXPECT_EQ(at(doc, "local_quoted"), Value(Tagged("!foo", Value("12"))));
  EXPECT_EQ(at(doc, "local_anchor"), Value(Tagged("!foo", Value("13"))));
  EXPECT_EQ(at(doc, "next_line"), Value(Tagged("!foo", Value("14"))));
  EXPECT_EQ(at(doc, "core"), Value(Tagged("!!str", Value("x"))));
  EXPECT_EQ(at(doc, "verbatim"), Value(Tagged("!<tag:example.com,2024:v>", Value("z"))));
  EXPECT_EQ(at(doc, "bang"), Value("15")) << "the non-specific '!' makes a string";
  EXPECT_EQ(at(doc, "empty"), Value(Tagged("!foo", Value())));
  EXPECT_EQ(at(doc, "seq"), Value(Tagged("!list", Value(Sequence{Value::integer(1), Value(Tagged("!e", Value("2")))}))));
  Mapping inner;
  inner.set("a", Value::integer(1));
  EXPECT_EQ(at(doc, "map"), Value(Tagged("!m", Value(inner))));
}

TEST(YamlCodecTest, KeyOrderIsKept) {
  Value doc = parse_ok("zeta: 1\nalpha: 2\nmid: {y: 1, b: 2}\n");
  const Mapping& mapping = *doc.as_mapping();
  ASSERT_EQ(mapping.size(), 3u);
  EXPECT_EQ(mapping.entries()[0].key, Value("zeta"));
  EXPECT_EQ(mapping.entries()[1].key, Value("alpha"));
  EXPECT_EQ(mapping.entries()[2].value.as_mapping()->entries()[0].key, Value("y"));
}

TEST(YamlCodecTest, DuplicateKeysAreRefused) {
  // The position is that of the repeated key, not of the first one.
  EXPECT_EQ(parse_error("name: a\ndescription: x\nname: b\n"), "line 3, column 1: duplicate key `name`");
  EXPECT_NE(parse_error("outer:\n  k: 1\n  k: 2\n").find("duplicate key `k`"), std::string::npos);
  EXPECT_NE(parse_error("[{a: 1, a: 1}]").find("duplicate key"), std::string::npos);
  // Keys compare by value: 1 and 0x1 are the same integer.
  EXPECT_NE(parse_error("1: a\n0x1: b\n").find("duplicate key Number(1)"), std::string::npos);
  // A quoted "1" is a string and differs from the integer 1.
  EXPECT_TRUE(parse("1: a\n\"1\": b\n"));
  // "!!str" names the type a plain key has already, so it makes no new key.
  EXPECT_EQ(parse_error("!!str name: a\nname: b\n"), "line 2, column 1: duplicate key `name`");
  // The quoted key and the one tagged "!!str" are both the string 42, so they collide, although a
  // plain 42 would be an integer.
  EXPECT_NE(parse_error("\"42\": a\n!!str 42: b\n").find("duplicate key `42`"), std::string::npos);
  // The dropped "!!str" lets a lookup by the plain name find the entry. A local tag stays part of
  // its key, so "!local model" is not found as "model".
  Value tagged_key = parse_ok("!!str tools: [Bash]\n!local model: x\n");
  EXPECT_EQ(at(tagged_key, "tools"), Value(Sequence{Value("Bash")}));
  EXPECT_EQ(tagged_key.as_mapping()->entries()[1].key, Value(Tagged("!local", Value("model"))));
  // The same key in two different mappings is fine.
  EXPECT_TRUE(parse("a: {k: 1}\nb: {k: 1}\n"));
}

TEST(YamlCodecTest, DeepNestingIsRefusedNotACrash) {
  // 64 open brackets are the deepest accepted nesting; the 65th is refused.
  std::string ok = std::string(k_max_depth, '[') + std::string(k_max_depth, ']');
  EXPECT_TRUE(parse(ok));
  std::string too_deep = std::string(k_max_depth + 1, '[') + std::string(k_max_depth + 1, ']');
  EXPECT_NE(parse_error(too_deep).find("nesting deeper than 64 levels"), std::string::npos);

  // The limit has to act while the text is being read. A recursive reader that checked depth only
  // afterwards could exhaust the stack here.
  std::string hostile = std::string(100000, '[');
  EXPECT_NE(parse_error(hostile).find("nesting deeper than 64 levels"), std::string::npos);

  std::string block;
  // Each line is indented by two more spaces, which makes 70 nested block mappings: the limit
  // counts block style as it does flow style.
  for (std::size_t i = 0; i < 70; ++i) {
    block += std::string(i * 2, ' ') + "k:\n";
  }
  EXPECT_NE(parse_error(block).find("nesting deeper"), std::string::npos);
}

TEST(YamlCodecTest, AliasesAreCopiedWithinABudget) {
  Value doc = parse_ok("base: &b {model: x, tools: [a, b]}\ncopy: *b\n");
  EXPECT_EQ(at(doc, "copy"), at(doc, "base"));

  // Each name holds ten aliases of the one before, so the leaves grow tenfold a line: a has 10, b
  // 100, c 1000 and d 10000. With the lists around them, d already passes the budget, long before
  // the last name, though the text itself stays small.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  const char* names = "abcdefghij";
  for (int i = 1; i < 9; ++i) {
    std::string prev(1, names[i - 1]);
    laughs += std::string(1, names[i]) + ": &" + names[i] + " [";
    for (int j = 0; j < 10; ++j) {
      laughs += (j ? ", *" : "*") + prev;
    }
    laughs += "]\n";
  }
  EXPECT_NE(parse_error(laughs).find("aliases expand to more than 10000 nodes"), std::string::npos);

  // Copying a node into itself would never end, so this is an error of its own and does not wait
  // for a budget.
  EXPECT_NE(parse_error("x: &a [1, *a]\n").find("alias refers to a node that contains it"), std::string::npos);
  EXPECT_EQ(parse_error("x: *nothing\n"), "line 1, column 4: the referenced anchor is not defined");

  // An alias carries its depth with it.
  std::string deep = "a: &d " + std::string(60, '[') + std::string(60, ']') + "\nb: [[[[[[*d]]]]]]\n";
  // The six brackets of b around the copied 60 make 66 levels, past 64, although each part alone
  // is allowed. Depth counted from the text only would overlook this.
  EXPECT_NE(parse_error(deep).find("nesting deeper"), std::string::npos);
}

TEST(YamlCodecTest, DocumentsAndSyntaxErrors) {
  // A text without content is a null value, not an error.
  EXPECT_EQ(parse_ok(""), Value());
  EXPECT_EQ(parse_ok("# only a comment\n"), Value());
  EXPECT_EQ(parse_ok("just a word"), Value("just a word"));
  // A second document is refused, not dropped, whether "---" opens it or content follows "...".
  EXPECT_NE(parse_error("a: 1\n--- b\n").find("more than one YAML document"), std::string::npos);
  EXPECT_NE(parse_error("a: 1\n...\nb: 2\n").find("more than one YAML document"), std::string::npos);
  std::string message = parse_error("tools: [a, b\n");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("line ", 0), 0u) << message;
  EXPECT_EQ(parse_error("a: b: c\n"), "line 1, column 5: illegal map value");
  EXPECT_EQ(parse_error("a:\n\t- x\n"), "line 2, column 2: illegal block entry");
}

TEST(YamlCodecTest, RenderWritesBlockStyleInOrder) {
  Mapping mapping;
  mapping.set("name", Value("reviewer"));
  mapping.set("count", Value::integer(3));
  mapping.set("tags", Value(Sequence{Value("a"), Value("123"), Value::boolean(false)}));
  mapping.set("empty", Value(Sequence{}));
  mapping.set("none", Value(Mapping{}));
  mapping.set("nothing", Value());
  auto text = render(Value(mapping));
  ASSERT_TRUE(text) << text.error().message;
  // The string "123" is quoted to stay a string, while the integer 3 is not. An empty sequence or
  // mapping has no block form, so it is written as "[]" or "{}". Null is "~", and no newline ends
  // the text.
  EXPECT_EQ(*text,
            "name: reviewer\n"
            "count: 3\n"
            "tags:\n"
            "  - a\n"
            "  - \"123\"\n"
            "  - false\n"
            "empty: []\n"
            "none: {}\n"
            "nothing: ~");
}

TEST(YamlCodecTest, StringsThatLookLikeOtherTypesAreQuoted) {
  // These strings look like other types, like YAML punctuation or like document markers, or hold
  // characters that plain text would lose. The literal before "bom" is split because "b" is a hex
  // digit and would be read as part of the escape.
  const char* strings[] = {"123", "-7", "0x1F", "0o17", "1e3", "1.5", ".inf", "-.INF", ".nan", "true", "False",
                           "TRUE", "null", "~", "NULL", "", " lead", "trail ", "a: b", "a #b", "#c", "- x", "-",
                           "? q", ":", "key:", "multi\nline\n", "tab\tx", "cr\rx", "quote\"", "'", "\\", "@at",
                           "`tick", "%pct", "!bang", "&amp", "*star", "[x", "]x", "{x", "}x", ",x", "|", ">",
                           "\x01 ctrl", "\x7f", "--- x", "---", "...", "... x", "yes", "on", "é", "日本語",
                           "\xc2\x85nel", "\xe2\x80\xa8sep", "\xef\xbb\xbf" "bom", "plain text", "a:b", "1.2.3",
                           "  ", "x\n\n y"};
  for (const char* s : strings) {
    Mapping mapping;
    mapping.set("k", Value(s));
    // Each string is tried as a sequence item, a mapping value and a key, since the rules for what
    // may stay unquoted differ between these places.
    mapping.set_key(Value(s), Value(s));
    Value original(Sequence{Value(s), Value(mapping)});
    auto text = render(original);
    ASSERT_TRUE(text) << s << ": " << text.error().message;
    auto back = parse(*text);
    ASSERT_TRUE(back) << s << " rendered as\n" << *text << "\nfailed: " << back.error().message;
    EXPECT_EQ(*back, original) << s << " rendered as\n" << *text << "\nread back as " << debug_notation(*back);
  }
}

TEST(YamlCodecTest, RenderThenParseRoundTripsEveryKind) {
  // Some values lose their type if written carelessly: 2.0 must not come back as the integer 2,
  // nor the tagged "12" as a number. 18446744073709551615 is the largest unsigned 64-bit integer,
  // which a signed type cannot hold.
  Value doc = parse_ok(
      "name: x\n"
      "n: -42\n"
      "big: 18446744073709551615\n"
      "f: 2.0\n"
      "e: 1e+300\n"
      "inf: -.inf\n"
      "t: !tool {mcp: [a, 'b']}\n"
      "core: !!binary aGVsbG8=\n"
      "verbatim: !<tag:example.com,2024:x> \"12\"\n"
      "empty_tagged: !e\n"
      "? [complex, key]\n"
      ": value\n"
      "nested:\n"
      "  - - 1\n"
      "    - [2, {}]\n"
      "  - {a: ~, b: []}\n");
  auto text = render(doc);
  ASSERT_TRUE(text) << text.error().message;
  auto back = parse(*text);
  ASSERT_TRUE(back) << *text << "\n" << back.error().message;
  EXPECT_EQ(*back, doc) << *text;
}

// A hostile file could make the reader's work grow with the square of its
// size; these are linear now and still find the repeat at the end.
TEST(YamlCodecTest, ManyKeysReadInLinearTime) {
  // key writes the entry for a number, and repeat is one more entry whose key equals the one
  // written for 7.
  struct Case {
    std::function<std::string(int)> key;
    std::string repeat;
    std::string message;
  };
  // One case has scalar keys and the other has sequences as keys, so hashing must work for
  // collections too. "0x7" is spelled unlike "7", which rules out comparing the source text.
  const Case cases[] = {
      {[](int i) { return std::to_string(i) + ": x\n"; }, "0x7: y\n", "duplicate key Number(7)"},
      {[](int i) { return "? [" + std::to_string(i) + "]\n: x\n"; }, "? [7]\n: y\n",
       "duplicate key Sequence [Number(7)]"},
  };
  for (const Case& c : cases) {
    auto keys = [&](int count) {
      std::string text;
      for (int i = 0; i < count; ++i) {
        text += c.key(i);
      }
      return text;
    };
    std::string few = keys(2000);
    std::string many = keys(8000);
    EXPECT_EQ(parse_ok(many).as_mapping()->size(), 8000u) << c.message;
    EXPECT_NE(parse_error(many + c.repeat).find(c.message), std::string::npos);
    // A quarter of the keys take about a quarter of the time.
    EXPECT_LT(test::growth_ratio([&] { (void)parse(few); }, [&] { (void)parse(many); }), 8.0) << c.message;
  }
  // Keys equal by value hash alike.
  EXPECT_NE(parse_error("0.0: a\n-0.0: b\n").find("duplicate key"), std::string::npos);
  // As keys, two NaNs are equal, although a floating-point comparison says they are not.
  EXPECT_NE(parse_error(".nan: a\n.NaN: b\n").find("duplicate key"), std::string::npos);
  // The tags match and 1 equals 0x1, so the whole keys are equal.
  EXPECT_NE(parse_error("!t [1]: a\n!t [0x1]: b\n").find("duplicate key"), std::string::npos);
  // The tag takes part in equality: [1] under "!t", under "!u" and without a tag are three keys,
  // and the mapping is a fourth.
  EXPECT_TRUE(parse("!t [1]: a\n!u [1]: b\n[1]: c\n{1: 1}: d\n"));
}

TEST(YamlCodecTest, AliasesAreBoundedInBytesToo) {
  // The scalar is 1 MiB, so the three copies below add 3 MiB and stay under the limit of 4 MiB.
  std::string big(1 << 20, 'x');
  std::string three = "a: &a \"" + big + "\"\nb: [*a, *a, *a]\n";
  EXPECT_TRUE(parse(three));
  std::string bomb = "a: &a \"" + big + "\"\nb:\n";
  // 9000 aliases stay below the limit of 10000 nodes, so only the byte limit can stop this text.
  // Unbounded, it would grow to about 9000 MiB.
  for (int i = 0; i < 9000; ++i) {
    bomb += "  - *a\n";
  }
  EXPECT_NE(parse_error(bomb).find("aliases expand to more than 4 MiB"), std::string::npos);
}

TEST(YamlCodecTest, TextThatIsNotUtf8IsRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The lengths given to std::string matter: without them a literal would end at its first NUL.
  // The last row is valid UTF-8 as text, but its escape names a lone surrogate, which is no
  // character.
  const Case cases[] = {
      // NUL padding makes the library read UTF-16 or UTF-32.
      {std::string("a\0\0\0: b\n", 8), "YAML text contains a NUL byte"},
      {std::string("\0\0\0a", 4), "YAML text contains a NUL byte"},
      {std::string("a: b\0", 5), "YAML text contains a NUL byte"},
      {"\xff\xfe" "a\0:\0", "YAML text is not valid UTF-8"},
      {"a: \xe9t\xe9\n", "YAML text is not valid UTF-8"},
      {"a: \"\\ud800\"\n", "invalid unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(parse_error(c.text).find(c.message), std::string::npos) << c.message;
  }
  EXPECT_EQ(parse_ok("\xef\xbb\xbf" "a: \"\\u00e9\"\n"), parse_ok("a: é\n")) << "a UTF-8 byte order mark is fine";
}

// The writer puts U+FFFD in place of a noncharacter it quotes, so a value
// holding one would never be written back: the reader refuses them, written
// or escaped, in keys and values; the characters around them stay.
TEST(YamlCodecTest, NoncharactersAreRefused) {
  struct Case {
    const char* text;
    const char* code_point;
  };
  // The rows mix raw bytes with escapes and plain keys with quoted and tagged values. A check of
  // the raw text alone would let the escaped ones through.
  const Case cases[] = {
      {"\x01\xef\xbf\xbf", "U+FFFF"},
      {"a: \"x: \\uFFFE #\"\n", "U+FFFE"},
      {"a: \"\\U0001FFFF\"\n", "U+1FFFF"},
      {"\xef\xb7\x90: b\n", "U+FDD0"},
      {"- !t \"\xf4\x8f\xbf\xbf\"\n", "U+10FFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(parse_error(c.text).find(std::string("text holds the noncharacter ") + c.code_point),
              std::string::npos)
        << c.code_point;
  }
  // U+FFFD, U+FEFF and U+10FFFD lie next to noncharacters but are allowed, so a check by too wide
  // a range fails here.
  EXPECT_EQ(at(parse_ok("a: \"\\uFFFD\\uFEFF\\U0010FFFD\"\n"), "a"),
            Value("\xef\xbf\xbd\xef\xbb\xbf\xf4\x8f\xbf\xbd"));

  // A value made elsewhere (the configuration) is refused by the writer.
  Mapping mapping;
  // Built by hand, this value has not passed the reader's check, so the writer needs one of its
  // own.
  mapping.set("description", Value("odd: \xef\xbf\xbf #x"));
  auto refused = render(Value(mapping));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "text holds the noncharacter U+FFFF");
  // With U+FFFD in its place, keys and tagged strings included, it is written.
  mapping.set_key(Value("k\xef\xb7\x90"), Value(Tagged("!t", Value("\xf4\x8f\xbf\xbf"))));
  // Each noncharacter becomes one U+FFFD and the text around it stays. The result then passes the
  // writer that refused the mapping before.
  Value replaced = without_noncharacters(Value(mapping));
  auto written = render(replaced);
  ASSERT_TRUE(written) << written.error().message;
  Mapping expected;
  expected.set("description", Value("odd: \xef\xbf\xbd #x"));
  expected.set_key(Value("k\xef\xbf\xbd"), Value(Tagged("!t", Value("\xef\xbf\xbd"))));
  EXPECT_EQ(parse_ok(*written), Value(expected));
}

// The library takes a "%TAG" prefix unchecked; its writer refuses the tags
// such a prefix makes, so the reader refuses them first.
TEST(YamlCodecTest, TagsWithCharactersNoTagHoldsAreRefused) {
  EXPECT_NE(parse_error("%TAG !e! tag:x,2000:\xEF\xBB\xBF\n---\na: !e!b c\n").find("invalid tag"), std::string::npos);
  EXPECT_NE(parse_error("%TAG !e! tag:x,2000:%zz\n---\n!e!b [1]\n").find("invalid tag"), std::string::npos);
  // "%41" is a well-formed escape, so the prefix is accepted. The tag is kept in its verbatim
  // form, prefix and suffix joined, and the escape is not decoded to "A".
  EXPECT_EQ(at(parse_ok("%TAG !e! tag:x,2000:%41\n---\na: !e!b c\n"), "a"),
            Value(Tagged("!<tag:x,2000:%41b>", Value("c"))));
}

// The library reads these two escapes as single bytes that are no UTF-8.
TEST(YamlCodecTest, EscapesReadAsUtf8Characters) {
  EXPECT_EQ(parse_ok("a: \"\\N\\_\\x85\"\n"), parse_ok("a: \"\\u0085\\u00a0\\u0085\"\n"));
  // The letters around the escapes are two bytes each in UTF-8. Mending the escapes must not touch
  // those bytes.
  EXPECT_EQ(parse_ok("a: \"\u00e9\\N\u00e9\\_\"\n"), parse_ok("a: \"\u00e9\\u0085\u00e9\\u00a0\"\n"));
}

// Values the reader yields that the writer used to write as text that reads
// back differently, or not at all.
TEST(YamlCodecTest, RenderReadsBackEqualForReadValues) {
  // Most rows put a tagged or empty collection where a key stands, and others use tags that have
  // no plain short form.
  const char* texts[] = {
      "? !a [a, b]\n: 1\n",
      "? !a {a: 1}\n: v\n",
      "x: 1\n? []\n: 2\n",
      "x: 1\n? {}\n: 2\n",
      "x: 1\n? !a []\n: 2\n",
      "a: !<tag:yaml.org,2002:> x\n",
      "? !<tag:yaml.org,2002:> [a]\n: 1\n",
      "[? !a [a] : 1]",
      "- ? [] : 1\n  x: 2\n",
      "a: !a!b x\n",
      "? !a!b [1]\n: x\n",
      // NEL reads as a line break even in quotes, so it is written escaped.
      "a: \"\\N\"\n",
      ": \"x\\N y\"\n",
  };
  for (const char* text : texts) {
    Value read = parse_ok(text);
    auto written = render(read);
    ASSERT_TRUE(written) << text << ": " << written.error().message;
    auto back = parse(*written);
    ASSERT_TRUE(back) << text << " written as\n" << *written << "\nfailed: " << back.error().message;
    EXPECT_EQ(*back, read) << text << " written as\n" << *written;
  }
  // The bare "!!" does not read; the core prefix it stands for is written
  // in its verbatim form above.
  EXPECT_NE(parse_error("a: !! x\n").find("tag handle with no suffix"), std::string::npos);
  // A value no reader yields, whose text would read back as another key.
  Mapping mapping;
  // Written as "!!str 5", this key would come back as the plain string "5", because the reader
  // drops "!!str" from scalar keys. The writer refuses it and so loses nothing silently.
  mapping.set_key(Value(Tagged("!!str", Value::integer(5))), Value("x"));
  auto refused = render(Value(mapping));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the value has no YAML text that reads back the same");
}

// Random values of the forms the reader yields: each is written as text that
// reads back equal.
TEST(YamlCodecTest, RenderRoundTripsRandomReadableValues) {
  // The fixed seed makes each run build the same values, so a failure can be repeated.
  std::mt19937 rng(51);
  // The fragments are pieces of YAML syntax, line breaks and control characters. Up to two are
  // joined into a string, so that their combinations are tried as well.
  const char* fragments[] = {"", "a", "1", "true", "null", "~", "a: b", "- x", "? x", "!x", "&a", "*a", "#", "x #y",
                          "\n", " ", "'", "\"", "é", "\t", "[", "{", ",", "...", "---", "%", "|", ">", ":", "-",
                          "0x1", ".inf", "1e3", "\xc2\x85", "\xe2\x80\xa8", "<<", "\r", "\\", "\x01", "\x7f"};
  const char* tags[] = {"!a", "!!str", "!!int", "!!map", "!!seq", "!!", "!<x>", "!a!b", "!<tag:example.com,2000:x>"};
  std::function<Value(int)> make = [&](int depth) -> Value {
    // Below depth 3 only the first five cases can be drawn, and they are all scalars. This ends
    // the recursion.
    switch (rng() % (depth > 3 ? 5 : 9)) {
      case 0:
        return Value();
      case 1:
        return Value::boolean(rng() % 2 == 0);
      case 2:
        return Value::integer(static_cast<int>(rng() % 200) - 100);
      case 3:
        // Quarters are exact in binary, so equality after a round trip is fair. 4 / 4.0 gives 1.0,
        // which must come back as a float and not as an integer.
        return Value::floating(static_cast<double>(rng() % 7) / 4.0);
      case 4: {
        std::string text;
        for (auto i = rng() % 3; i > 0; --i) {
          text += fragments[rng() % std::size(fragments)];
        }
        return Value(text);
      }
      case 5: {
        Sequence sequence;
        for (auto i = rng() % 3; i > 0; --i) {
          sequence.push_back(make(depth + 1));
        }
        return Value(sequence);
      }
      case 6:
      case 7: {
        Mapping mapping;
        for (auto i = rng() % 3; i > 0; --i) {
          Value key = make(depth + 1);
          // The reader drops "!!str" from a scalar key.
          const Tagged* tagged = key.as_tagged();
          // "!!str" around a scalar key would come back without its tag and compare unequal, so
          // such keys are left out. Around a sequence or mapping the tag stays.
          bool core_string = tagged != nullptr && tagged->tag() == "!!str" && tagged->value().as_sequence() == nullptr &&
                             tagged->value().as_mapping() == nullptr;
          // A repeated key is skipped because the reader would refuse the written text.
          if (!core_string && mapping.find_key(key) == nullptr) {
            mapping.push_back(std::move(key), make(depth + 1));
          }
        }
        return Value(mapping);
      }
      default: {
        Value inner = make(depth + 1);
        // A YAML node has at most one tag, so a value that is tagged already is returned as it is.
        if (inner.as_tagged() != nullptr) {
          return inner;
        }
        return Value(Tagged(tags[rng() % std::size(tags)], std::move(inner)));
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    Value value = make(0);
    auto written = render(value);
    ASSERT_TRUE(written) << debug_notation(value) << ": " << written.error().message;
    auto back = parse(*written);
    ASSERT_TRUE(back) << debug_notation(value) << " written as\n" << *written << "\nfailed: " << back.error().message;
    EXPECT_EQ(*back, value) << debug_notation(value) << " written as\n" << *written;
  }
}

TEST(YamlCodecTest, KeysThatEscapingMakesLongReadBack) {
  // A control character is written as four characters, so a key of a few
  // hundred of them outgrows the 1024 characters an implicit key may have.
  for (std::size_t count : {10, 300, 900}) {
    // In this text even 900 control characters fit an implicit key. Escaped, 10 become 40
    // characters, but 300 become 1200 and 900 become 3600, both past 1024, so the writer needs
    // another key form for them.
    Value read = parse_ok("k" + std::string(count, '\x14') + ": a\n");
    auto written = render(read);
    ASSERT_TRUE(written) << count << ": " << written.error().message;
    auto back = parse(*written);
    ASSERT_TRUE(back) << count << ": " << back.error().message;
    EXPECT_EQ(*back, read) << count;
  }
}

}  // namespace
}  // namespace kivo::yamlio
