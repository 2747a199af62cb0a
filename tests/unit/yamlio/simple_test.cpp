/*
 * Compares the simple YAML reader and writer with the library paths beside them, and requires each
 * to give the library's result or to decline with an empty optional. Two helpers, reads_alike and
 * writes_alike, run one input through the simple, library and public functions, record mismatches
 * as non-fatal failures, and return whether the simple path took the input. The tests feed them
 * fixed tables, random documents and values, and files from the fixtures and fuzz seeds. That
 * returned flag is checked against a table row or counted, so that a simple path which declines
 * nearly everything fails as well.
 */
#include "yamlio/simple.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::yamlio {
namespace {

// Folds a result into one string, so that a value and an error can be compared with a single
// EXPECT_EQ. An error contributes only its message here; reads_alike compares line, column and
// what on their own.
std::string shown(const Result<Value, Error>& result) {
  return result ? debug_notation(*result) : "error: " + result.error().message;
}

// Whether the simple reader takes `text`; when it does, it gives what the
// library gives, and `parse` gives the library's value or error whatever
// the simple reader does.
bool reads_alike(const std::string& text) {
  // The library's result is the reference that both the simple reader and the public parse are
  // measured against.
  Result<Value, Error> library = parse_library(text);
  std::optional<Value> simple = parse_simple(text);
  if (simple) {
    // The && stops before *library when the library refused the text, so a text taken here but
    // rejected there is reported instead of dereferencing an error. A declined text skips this
    // check and is no failure by itself.
    EXPECT_TRUE(library && *library == *simple)
        << "text:\n" << text << "\nsimple: " << debug_notation(*simple) << "\nlibrary: " << shown(library);
  }
  // Checked even after the simple reader declined, because then the library's value or error has
  // to come through parse unchanged.
  Result<Value, Error> public_result = parse(text);
  EXPECT_EQ(shown(public_result), shown(library)) << text;
  // Positions exist only on errors. When just one side failed, the comparison of shown strings
  // above covers it, and error() must not be read from the side that holds a value.
  if (!public_result && !library) {
    EXPECT_EQ(public_result.error().line, library.error().line) << text;
    EXPECT_EQ(public_result.error().column, library.error().column) << text;
    EXPECT_EQ(public_result.error().what, library.error().what) << text;
  }
  return simple.has_value();
}

// Whether the simple writer takes `value`; when it does, its text is the
// library's to the byte, and `render` gives the library's text or error.
bool writes_alike(const Value& value) {
  // As in reads_alike, the library's output is the reference, here compared byte for byte.
  Result<std::string, Error> library = render_library(value);
  std::optional<std::string> simple = render_simple(value);
  if (simple) {
    // The streamed message is evaluated only when the expectation fails, so library.error() is
    // read only when there is an error to read.
    EXPECT_TRUE(library) << debug_notation(value) << ": " << library.error().message;
    // EXPECT_TRUE does not leave the function on failure, so the dereference below needs a guard
    // of its own.
    if (library) {
      EXPECT_EQ(*simple, *library) << debug_notation(value);
    }
  }
  // Text and error are folded into one string on each side, so a different text, a different
  // message, or success against failure all show up in one comparison.
  Result<std::string, Error> public_result = render(value);
  EXPECT_EQ(public_result ? *public_result : "error: " + public_result.error().message,
            library ? *library : "error: " + library.error().message)
      << debug_notation(value);
  return simple.has_value();
}

TEST(YamlSimpleReaderTest, AgreesWithTheLibraryOrDeclines) {
  struct Case {
    std::string text;
    // The expected return of reads_alike. False does not mean invalid YAML: `a: [x, y]` is a valid
    // flow sequence, yet the simple reader has to leave it to the library.
    bool simple;
  };
  // 65 characters in a key, 65 keys in a mapping and 17 levels of nesting are sizes the simple
  // reader is expected to decline, although it takes the same forms when they are smaller.
  const std::string long_key(65, 'k');
  std::string many_keys;
  for (int i = 0; i < 65; ++i) {
    many_keys += "k" + std::to_string(i) + ": v\n";
  }
  // Each pass indents by two more spaces, so i = 0, 1 and 2 put `k:` at columns 0, 2 and 4. Every
  // key holds the next one, and the seventeenth has no value.
  std::string deep;
  for (std::size_t i = 0; i < 17; ++i) {
    deep += std::string(i * 2, ' ') + "k:\n";
  }
  // The same shape at 70 levels. The table asks only that the simple reader declines it; if the
  // library refuses that depth, parse has to report the same error.
  std::string too_deep;
  for (std::size_t i = 0; i < 70; ++i) {
    too_deep += std::string(i * 2, ' ') + "k:\n";
  }
  // A text is taken or declined as a whole, so one unsupported line makes its row false: `k4: '''`
  // never closes its quote, while `k4: ''''` is a quoted single quote and can stay in a true row.
  // Rows with a NUL byte pass an explicit length, since building a string from a bare literal
  // would stop at that byte. The byte order mark is a separate literal because a hex escape would
  // otherwise swallow the `a` after it.
  const Case cases[] = {
      // Front matter as it comes.
      {"name: reviewer\ndescription: Reviews code\ntools: Read, Grep\nmodel: sonnet\n", true},
      {"name: a\ndescription: \"Use this agent when: you need it.\\n\\nExamples: \\\"x\\\" # not a comment\"\n", true},
      {"tools:\n  - Read\n  - Grep\n", true},
      {"tools:\n- Read\n- Grep\nmodel: x\n", true},
      {"tools:\n    -   Read   \n    - Grep\n", true},
      {"metadata:\n  owner: me\n  tags:\n    - a\n    - b\n  list:\n  - c\n  nested:\n    deep: 1\nafter: 2\n", true},
      {"- a\n- 1\n- 'b'\n", true},
      // Scalars and how they are typed.
      {"key: true\nk2: False\nk3: yes\nk4: on\n", true},
      {"key: '123'\nk2: \"123\"\nk3: 123\nk4: -5\nk5: +7\nk6: 0o17\nk7: 0x10\nk8: 0x\n", true},
      {"key: 18446744073709551615\nk2: 18446744073709551616\nk3: -9223372036854775808\n", true},
      {"key: 1.5\nk2: .inf\nk3: -.Inf\nk4: .nan\nk5: 1e3\nk6: -.5\n", true},
      {"key: ~\nk2: null\nk3: NULL\nk4: 'null'\nk5: \"~\"\n", true},
      {"key: \"a\\\"b\"\nk2: \"back\\\\slash\"\nk3: \"tab\\tnew\\nline \\/\"\nk4: \"\"\nk5: ''\n", true},
      {"key: 'it''s'\nk2: 'a \"b\" c'\nk3: '#x'\nk4: '''\n", false},
      {"key: 'it''s'\nk2: 'a \"b\" c'\nk3: '#x: y'\nk4: ''''\n", true},
      {"key:\nk2:   \nk3:\n", true},
      {"key:  value  \nk2:    \"spaced\"   \nk3: 'x'  \n", true},
      {"key: a  b   c\nk2: a, [b], {c}\nk3: C#\nk4: a:b\nk5: http://x.y/z?q=1#f\nk6: a :b\nk7: -x\nk8: x-\n", true},
      {"key: <<\nk2: a'b\nk3: a\"b\nk4: 50%\nk5: a@b\nk6: a!b&c*d\nk7: x|y>z\nk8: ...a\n", false},
      {"key: <<\nk2: a'b\nk3: a\"b\nk4: 50%\nk5: a@b\nk6: a!b&c*d\nk7: x|y>z\nk8: a...\n", true},
      {"key: value", true},
      {"key:", true},
      {"key: caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\n", true},
      {"k-1.x_y: v\n_k: v\n0k: v\nK.: v\n", true},
      {"yes: 1\nNo: 2\ny: 3\non: 4\n1_0: 5\n", true},
      // Blank lines and comments.
      {"a: x\n\n\nb: y\n\n", true},
      {"a: x\n   \nb: y\n", true},
      {"# lead\na: 1\n# mid\nb: 2\n# tail\n", true},
      {"tools:\n  # the readers\n  - Read\n\n  - Grep\n# done\n", true},
      {"key:\n  # nothing under it\nnext: 1\n", true},
      {"a:\n\n  - x\n   \n  - y\nb:\n      \n  c: 1\n", true},
      {"a:\n- x\n# c\n- y\nb:\n  c:\n  - x\n  d: 1\n", true},
      {"- a\n- b\n\n# end\n", true},
      {"a: x\n# c\n  b: 1\n", false},
      {"a:\n  b: 1\n# col 0\n  c: 2\n", true},
      {"a: 1\n   # deeper comment\nb: 2\n", false},
      {"a: 1\n\n   # deeper comment\nb: 2\n", false},
      {"a: b # c\n", false},
      {"a: \"b\" # c\n", false},
      {"a: # c\n", false},
      // Left to the library: its empty text and comments.
      {"", false},
      {"\n\n", false},
      {"# only a comment\n", false},
      // Documents, directives, other styles.
      {"just a word", false},
      {"a: 1\n--- b\n", false},
      {"---\na: 1\n", false},
      {"a: 1\n...\n", false},
      {"a: 1\n...\nb: 2\n", false},
      {"%YAML 1.2\n---\na: 1\n", false},
      {"a: [x, y]\n", false},
      {"a: []\n", false},
      {"a: {b: 1}\n", false},
      {"a: |\n  x\n", false},
      {"a: >-\n  x\n", false},
      {"a: &x 1\nb: *x\n", false},
      {"a: !t x\n", false},
      {"a: !!str 1\n", false},
      {"a: ! 1\n", false},
      {"? a\n: 1\n", false},
      {"\"a\": 1\n", false},
      {"'a': 1\n", false},
      {"a b: 1\n", false},
      {"a:b\n", false},
      {"a : 1\n", false},
      {"a::\n", false},
      {"  a: 1\n", false},
      // Multi-line scalars.
      {"a: b\n  c\n", false},
      {"a: b\n\n  c\n", false},
      {"a:\n  b\n", false},
      {"a: \"b\n  c\"\n", false},
      {"a: 'b\n  c'\n", false},
      {"a:\n- x\n y\n", false},
      {"a:\n  - x\n   y\n", false},
      // Errors: every one of them is the library's.
      {"name: a\ndescription: x\nname: b\n", false},
      {"outer:\n  k: 1\n  k: 2\n", false},
      {"a: b: c\n", false},
      {"a: b:\n", false},
      {"a:\n\t- x\n", false},
      {"a:\t1\n", false},
      {"a: x\r\nb: y\r\n", false},
      {"a: x\n- b\n", false},
      {"- a\nb: 1\n", false},
      {"a: \"x\" y\n", false},
      {"a: 'x' y\n", false},
      {"a: 'x\n", false},
      {"a: \"x\n", false},
      {"a: \"x\\\"\n", false},
      {"a:\n  - x\n  y: 1\n", false},
      {"a:\n    - x\n  - y\n", false},
      {"a:\n  b: 1\n c: 2\n", false},
      {"a:\n  b: 1\n    c: 2\n", false},
      {"a: -\n", false},
      {"a: - x\n", false},
      {"a:\n  -\n", false},
      {"a:\n  - \n", false},
      {"a:\n- - x\n", false},
      {"a:\n- b: c\n", false},
      {"a:\n- b:\n", false},
      {"a: ---\n", false},
      {"a: `x`\n", false},
      {"a: @x\n", false},
      {"a: %x\n", false},
      {"a: ?x\n", false},
      {"a: :x\n", false},
      {"a: ,x\n", false},
      {"a: *x\n", false},
      {"a: \"\\u00e9\"\n", false},
      {"a: \"\\x41\"\n", false},
      {"a: \"\\N\\_\"\n", false},
      {"a: \"\\0\"\n", false},
      {"a: \"\\ud800\"\n", false},
      {"a: \"\\q\"\n", false},
      {"true: 1\n", false},
      {"1: a\n", false},
      {"null: a\n", false},
      {"1: a\n0x1: b\n", false},
      {long_key + ": v\n", false},
      {many_keys, false},
      {deep, false},
      {too_deep, false},
      // Characters the library reads otherwise, or refuses.
      {"\xef\xbb\xbf" "a: 1\n", false},
      {"a: x\xc2\x85y\n", false},
      {"a: \"x\xc2\x85y\"\n", false},
      {"a: x\xe2\x80\xa8y\n", false},
      {"a: x\xe2\x80\xa9y\n", false},
      {"a: x\xef\xbb\xbfy\n", false},
      {"a: \xc2\xa0x\n", false},
      {"a: \xef\xbf\xbf\n", false},
      {"a: '\xef\xb7\x90'\n", false},
      {"# \xef\xbf\xbe\na: 1\n", false},
      {"a: \xe9t\xe9\n", false},
      {"a: \xc0\xaf\n", false},
      {"a: \xed\xa0\x80\n", false},
      {"a: \xf4\x90\x80\x80\n", false},
      {"a: \xe2\x82\n", false},
      {std::string("a: b\0", 5), false},
      {std::string("a: \"b\0\"\n", 8), false},
      {"a: \x01x\n", false},
      {"a: \x7fx\n", false},
      {"k\x14\x14: a\n", false},
  };
  // Rows marked false are still full tests, since reads_alike compares parse with parse_library
  // for them too.
  for (const Case& c : cases) {
    EXPECT_EQ(reads_alike(c.text), c.simple) << c.text;
  }
}

// Documents put together from lines of front matter and of what looks like
// it: whatever the simple reader takes, the library reads alike.
TEST(YamlSimpleReaderTest, AgreesOnRandomLines) {
  // The keys "true", "1" and "~" are there to be declined by type: plain, they read as a boolean,
  // an integer and null.
  const char* keys[] = {"name", "description", "tools", "a", "b", "true", "1", "a-b", "x.y", "_", "K", "~"};
  const char* ordinary[] = {"x", "123", "'123'", "\"a\\\"b\"", "~", "true", "0x10", "'it''s'", "\"a\\nb\"", "\xc3\xa9",
                            "a, b", "http://x", ".inf", "-.5", "1e3", "  spaced  ", "C#", "a:b", "a :b", "\"\\t\"",
                            "\"\\\\\"", "\"\\/\"", "''''", "a  b", "-1", "+1", "\"a: b # c\"", "<<", "a'"};
  // Values that are mostly outside the simple reader's subset or plain errors. One of them in a
  // document is usually enough for the whole text to be declined, so they are drawn less often
  // than the ordinary ones.
  const char* odd[] = {"", "a: b", "a #b", "#c", "-", "- x", "-x", "[a]", "{a: 1}", "|", "x:", "\"x\" y", "!t x",
                       "&a x", "*a", "...", "---", "\"\\u0041\"", "?x", "?", ":x", "'", "\"", "%x", "@x", "`x`", "'a",
                       "- - y"};
  // The fixed seed repeats the same documents on each run of a build, so a failure can be
  // reproduced. Adding or moving a draw changes every document after it.
  std::mt19937 rng(20240611);
  // The list is taken by reference to keep its array type; a decayed pointer would have no size
  // for std::size.
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  // One value in four comes from the odd list, the rest from the ordinary one.
  auto value = [&] { return rng() % 4 == 0 ? pick(odd) : pick(ordinary); };
  // Each indent is drawn without regard to the line before, so nesting, dedents and misaligned
  // siblings arise by chance.
  const std::size_t indents[] = {0, 1, 2, 4};
  auto indent = [&] { return std::string(indents[rng() % std::size(indents)], ' '); };
  int simple = 0;
  const int documents = 20000;
  for (int n = 0; n < documents; ++n) {
    std::string text;
    // Between one and eight lines per document; short ones have the better chance of being
    // accepted.
    for (auto lines = 1 + rng() % 8; lines > 0; --lines) {
      // Out of twelve draws, three give a key with a value at column 0, two a bare key, two an
      // indented pair, two a sequence item, and one each a comment, a line of spaces and a stray
      // value. The bare keys give later indented lines a parent to belong to.
      switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
          text += pick(keys) + ": " + value();
          break;
        case 3:
        case 4:
          text += pick(keys) + ":";
          break;
        case 5:
        case 6:
          text += indent() + pick(keys) + ": " + value();
          break;
        case 7:
        case 8:
          text += indent() + "- " + value();
          break;
        case 9:
          text += indent() + "# " + value();
          break;
        // Only spaces, or nothing at all for indent 0, which makes a blank line between entries.
        case 10:
          text += indent();
          break;
        // A value without key or dash, which can look like the continuation of a multi-line
        // scalar.
        default:
          text += indent() + value();
          break;
      }
      // One line in sixteen gets no newline, so the next is glued to it: `a: x` and `b: y` become
      // `a: xb: y`. On the last line it gives a text that ends without a newline.
      if (rng() % 16 != 0) {
        text += '\n';
      }
    }
    simple += reads_alike(text) ? 1 : 0;
  }
  // Not a vacuous run: most of these are errors, but not all.
  EXPECT_GT(simple, documents / 20);
}

// Builds a mapping with string keys, in the order given. The entries come by value so that each
// value can be moved out of the local vector. Keys are not checked for duplicates, and a key of
// another type has to be pushed onto a Mapping directly, as integer_key does below.
Value mapping_of(std::vector<std::pair<std::string, Value>> entries) {
  Mapping mapping;
  for (auto& [key, value] : entries) {
    mapping.push_back(Value(key), std::move(value));
  }
  return Value(std::move(mapping));
}

TEST(YamlSimpleWriterTest, WritesTheLibrarysTextOrDeclines) {
  struct Case {
    Value value;
    bool simple;
  };
  // Texts the simple writer has to take although they are awkward to write plain. The test does
  // not look for quotes itself; it requires the library's exact bytes, whichever style the library
  // picks.
  const char* quoted[] = {"123", "-7", "1.5", ".inf", "true", "False", "null", "~", "", " lead", "trail ", "a: b",
                          "a #b", "#c", "- x", "-", "? q", ":", "key:", "quote\"", "'", "back\\slash", "multi\nline\n",
                          "tab\tx", "@at", "`tick", "%pct", "!bang", "&amp", "*star", "[x", "]x", "{x", "}x", ",x",
                          "|", ">", "--- x", "...", "... x", "  ", "x\n\n y", "\"\\\"", "a: \"b\" #c \\n"};
  const char* plain[] = {"reviewer", "Use this agent, when: it fits.", "a:b", "C#", "yes", "on", "x-",
                         "caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "a  b", "http://x/y#z",
                         "it's \"quoted\"", "50%", "-x"};
  // Texts with control characters, special Unicode characters or malformed UTF-8, all of which the
  // simple writer has to decline.
  const char* declined[] = {"\x01 ctrl", "\x7f", "cr\rx", "\xc2\x85nel", "x \xe2\x80\xa8 sep", "\xef\xbb\xbf" "bom",
                            "\xc2\xa0nbsp", "a: \xc2\xa0", "\xef\xbf\xbf", "a \xef\xb7\x90", "\xe9t\xe9",
                            "a: \xe9"};
  std::vector<Case> cases;
  for (const char* text : quoted) {
    // Each text is tried as a mapping value and as a sequence item, since the two positions are
    // written differently. The second item "x" makes sure another line follows the text.
    cases.push_back({mapping_of({{"k", Value(text)}}), true});
    cases.push_back({Value(Sequence{Value(text), Value("x")}), true});
  }
  for (const char* text : plain) {
    cases.push_back({mapping_of({{"k", Value(text)}}), true});
  }
  for (const char* text : declined) {
    cases.push_back({mapping_of({{"k", Value(text)}}), false});
  }
  cases.push_back({mapping_of({{"name", Value("reviewer")},
                               {"description", Value("Reviews code: style, tests")},
                               {"tools", Value(Sequence{Value("Read"), Value("Grep"), Value("mcp__github__*")})},
                               {"model", Value("sonnet")}}),
                   true});
  // Covers both ends of the integer range. The largest unsigned 64-bit value,
  // 18446744073709551615, does not fit a signed one and so goes through Integer::from_unsigned.
  cases.push_back({mapping_of({{"n", Value::integer(-5)},
                               {"zero", Value::integer(0)},
                               {"max", Value(Integer::from_unsigned(std::numeric_limits<std::uint64_t>::max()))},
                               {"min", Value::integer(std::numeric_limits<std::int64_t>::min())},
                               {"yes", Value::boolean(true)},
                               {"no", Value::boolean(false)},
                               {"none", Value()}}),
                   true});
  // The entries `after` and `last` follow nested blocks, so the writer has to return to the right
  // indentation after closing one level and then two. The list also holds a null and an empty
  // string, which must stay distinct.
  cases.push_back({mapping_of({{"outer", mapping_of({{"inner", mapping_of({{"deep", Value("x")}})},
                                                     {"list", Value(Sequence{Value(), Value::integer(1), Value("")})},
                                                     {"after", Value::boolean(false)}})},
                               {"last", Value("y")}}),
                   true});
  cases.push_back({Value(Sequence{Value("a"), Value::integer(1), Value(), Value::boolean(true)}), true});
  // Keys such as "yes", "On" and "1_0" are accepted as they are, unlike "true" and "123" further
  // down.
  cases.push_back({mapping_of({{"k-1.x_y", Value("v")}, {"_", Value("v")}, {"0k", Value("v")}, {"yes", Value("y")},
                               {"On", Value("n")}, {"1_0", Value("x")}}),
                   true});
  // Outside what the simple writer knows.
  cases.push_back({mapping_of({{"f", Value::floating(1.5)}}), false});
  // From here to the end of the table, each case differs from an accepted shape in one respect, so
  // a wrong result points to the rule that broke.
  cases.push_back({mapping_of({{"t", Value(Tagged("!t", Value("x")))}}), false});
  cases.push_back({mapping_of({{"e", Value(Sequence{})}}), false});
  cases.push_back({mapping_of({{"e", Value(Mapping{})}}), false});
  // A sequence may hold scalars only: both a sequence and a mapping as an item are declined.
  cases.push_back({mapping_of({{"s", Value(Sequence{Value(Sequence{Value("x")})})}}), false});
  cases.push_back({mapping_of({{"s", Value(Sequence{mapping_of({{"a", Value("b")}})})}}), false});
  // "123" and "true" are accepted above as values but declined as keys. Both are strings that
  // would read back as another type if written plain.
  cases.push_back({mapping_of({{"123", Value("x")}}), false});
  cases.push_back({mapping_of({{"true", Value("x")}}), false});
  cases.push_back({mapping_of({{"a b", Value("x")}}), false});
  cases.push_back({mapping_of({{"-a", Value("x")}}), false});
  cases.push_back({mapping_of({{std::string(65, 'k'), Value("x")}}), false});
  // At the top level, only a non-empty mapping or sequence is taken; empty collections and bare
  // scalars go to the library.
  cases.push_back({Value(Mapping{}), false});
  cases.push_back({Value(Sequence{}), false});
  cases.push_back({Value("scalar"), false});
  cases.push_back({Value(), false});
  Mapping integer_key;
  integer_key.push_back(Value::integer(1), Value("x"));
  cases.push_back({Value(integer_key), false});
  // 65 entries and, below, 17 nested mappings mirror the sizes the reader test expects to be
  // declined.
  Mapping many;
  for (int i = 0; i < 65; ++i) {
    many.push_back(Value("k" + std::to_string(i)), Value("v"));
  }
  cases.push_back({Value(many), false});
  // Built from the inside out: the first pass gives {k: x}, and each further pass wraps the
  // previous value in one more mapping.
  Value deep("x");
  for (int i = 0; i < 17; ++i) {
    deep = mapping_of({{"k", std::move(deep)}});
  }
  cases.push_back({deep, false});
  for (const Case& c : cases) {
    EXPECT_EQ(writes_alike(c.value), c.simple) << debug_notation(c.value);
  }
}

// Random values of the shapes front matter has, strings from the texts
// that need quotes or escapes and from those that are written as they are.
TEST(YamlSimpleWriterTest, AgreesOnRandomValues) {
  // Each fragment that is not ASCII is a complete UTF-8 character, so joining fragments never
  // creates malformed text. Malformed input is covered by the fixed table instead.
  const char* fragments[] = {"", "a", "1", "true", "null", "~", "a: b", "- x", "? x", "!x", "&a", "*a", "#", "x #y",
                             "\n", " ", "'", "\"", "\xc3\xa9", "\t", "[", "{", ",", "...", "---", "%", "|", ">", ":",
                             "-", "0x1", ".inf", "1e3", "\xc2\x85", "\xe2\x80\xa8", "<<", "\r", "\\", "\x01", "\x7f",
                             "\xc2\xa0", "\xe2\x80\x94", "Read", "word ", "/"};
  const char* keys[] = {"name", "description", "tools", "model", "a-b", "x.y", "_k", "0", "null", "a b", "K1"};
  std::mt19937 rng(7);
  // Joins zero to three fragments, which yields texts that are in no list: "a", ":" and " " give
  // "a: ", with both a colon and a trailing space. Zero fragments give the empty string.
  auto text = [&] {
    std::string out;
    for (auto i = rng() % 4; i > 0; --i) {
      out += fragments[rng() % std::size(fragments)];
    }
    return out;
  };
  // Null, boolean and integer get one draw in eight each, and text the other five. Floats are left
  // out because the simple writer declines them, and one float would spoil the whole value.
  auto scalar = [&]() -> Value {
    switch (rng() % 8) {
      case 0:
        return Value();
      case 1:
        return Value::boolean(rng() % 2 == 0);
      case 2:
        // The cast comes before the subtraction because the engine's output is unsigned and would
        // wrap below zero. The range is -1000 to 999.
        return Value::integer(static_cast<int>(rng() % 2000) - 1000);
      default:
        return Value(text());
    }
  };
  // A std::function rather than auto, because the lambda has to call itself by name. It captures
  // itself by reference, so it must not outlive this test body.
  std::function<Value(int)> mapping = [&](int depth) -> Value {
    Mapping out;
    for (auto i = 1 + rng() % 5; i > 0; --i) {
      std::string key = keys[rng() % std::size(keys)];
      // A repeated key is skipped, not drawn again, so a mapping can end up smaller than planned.
      // It is never empty, since the first key drawn cannot be a repeat.
      if (out.contains(key)) {
        continue;
      }
      // At depth 3, only scalars are added, which ends the recursion after at most four nested
      // mappings. Above that, four draws in six give a scalar, one a sequence and one a mapping.
      switch (depth < 3 ? rng() % 6 : 0) {
        // The braces limit the scope of items; without them the later case labels would jump past
        // its initialization, which does not compile.
        case 4: {
          Sequence items;
          // Zero to three items. An empty sequence makes the simple writer decline the whole
          // value, so this case exercises the fallback in render as well.
          for (auto j = rng() % 4; j > 0; --j) {
            items.push_back(scalar());
          }
          out.push_back(Value(key), Value(std::move(items)));
          break;
        }
        case 5:
          out.push_back(Value(key), mapping(depth + 1));
          break;
        default:
          out.push_back(Value(key), scalar());
          break;
      }
    }
    return Value(std::move(out));
  };
  int simple = 0;
  const int values = 5000;
  for (int n = 0; n < values; ++n) {
    Value value = mapping(0);
    // About one value in eight is replaced by a top-level sequence, a shape the mapping generator
    // cannot produce.
    if (rng() % 8 == 0) {
      value = Value(Sequence{scalar(), scalar()});
    }
    simple += writes_alike(value) ? 1 : 0;
  }
  // More than 500 of the 5000 values must be taken, or the comparison with the library would have
  // tested too little.
  EXPECT_GT(simple, values / 10);
}

// Reads in binary mode so that line endings reach the parsers unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The YAML between a file's first line "---" and the next, as front matter
// is cut; none when the file has no such block.
std::optional<std::string> front_matter(const std::string& file) {
  // The opening line must be exactly three dashes and a line feed, so a file with a carriage
  // return there counts as having no block.
  if (!file.starts_with("---\n")) {
    return std::nullopt;
  }
  // The search starts at index 3, the newline of the opening line, so that an empty block, "---"
  // directly followed by "---", is found too.
  std::size_t end = file.find("\n---\n", 3);
  if (end == std::string::npos) {
    return std::nullopt;
  }
  // The length keeps the newline that ends the last YAML line. For "---\na: 1\n---\n" end is 8,
  // and substr(4, 5) gives "a: 1\n"; for an empty block end is 3 and the result is an empty
  // string, not nullopt.
  return file.substr(4, end - 3);
}

// Every file of the fixtures with front matter, the published packages
// among them, and the seeds of the YAML and front matter fuzz targets.
TEST(YamlSimplePathsTest, AgreeOnFixturesAndSeeds) {
  // Both directories come from macros set by the build. A missing directory makes the iterators
  // throw, which fails the test instead of passing it with nothing compared.
  const std::filesystem::path fixtures(KIVO_FIXTURES_DIR);
  const std::filesystem::path seeds = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/fuzz/corpus";
  int published = 0;
  int published_read = 0;
  int published_simple = 0;
  int others = 0;
  int others_simple = 0;
  // Collects the paths of published files that the library reads and the simple reader declines,
  // one per line.
  std::string declined;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixtures)) {
    std::optional<std::string> yaml = entry.is_regular_file() ? front_matter(read_file(entry.path())) : std::nullopt;
    if (!yaml) {
      continue;
    }
    bool simple = reads_alike(*yaml);
    // Parsed again because reads_alike returns only a flag. The value then goes through the
    // writers, which tests them on real data; the writer's own flag is not counted.
    Result<Value, Error> value = parse_library(*yaml);
    if (value) {
      writes_alike(*value);
    }
    // Files outside that directory are only counted for the printed summary. Declining one of them
    // is allowed, so they skip the check below.
    if (entry.path().string().find("/real-packages/") == std::string::npos) {
      others += 1;
      others_simple += simple ? 1 : 0;
      continue;
    }
    published += 1;
    published_read += value ? 1 : 0;
    published_simple += simple ? 1 : 0;
    // A block that the library rejects as well is no loss for the simple reader and is not listed.
    if (value && !simple) {
      declined += entry.path().string() + "\n";
    }
  }
  for (const char* target : {"yaml", "frontmatter", "skill_document"}) {
    for (const auto& entry : std::filesystem::directory_iterator(seeds / target)) {
      std::string file = read_file(entry.path());
      // Seeds without a front matter block are fed in whole, so raw YAML seeds and complete
      // documents go through the same checks.
      std::optional<std::string> yaml = front_matter(file);
      others += 1;
      others_simple += reads_alike(yaml ? *yaml : file) ? 1 : 0;
      if (Result<Value, Error> value = parse_library(yaml ? *yaml : file)) {
        writes_alike(*value);
      }
    }
  }
  // Printed on passing runs too, since the share of other files that the simple reader takes is
  // not asserted anywhere.
  std::cout << "simple reader: " << published_simple << " of " << published << " published front matter blocks ("
            << published_read << " read by the library), " << others_simple << " of " << others
            << " other fixtures and seeds\n";
  // The agents and skills of the published packages are what a sync reads:
  // each that reads at all is the simple reader's.
  EXPECT_GT(published, 150);
  // Comparing the list instead of a count makes a failure print the path of each file that was
  // declined.
  EXPECT_EQ(declined, "");
}

}  // namespace
}  // namespace kivo::yamlio
