/*
 * Checks the text made from Value trees, both its exact bytes and that parsing it gives the same
 * tree back. layout_document() builds one sample with many layouts, and the golden, round-trip and
 * DocumentWriter tests share it. The writer puts plain entries ahead of sub-tables, so
 * plain_first() applies the same order to a tree before the two are compared. Other tests cover
 * escapes, floats and the values that must be refused, with the path each error names.
 */
#include "tomlio/write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "support/golden.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/syntax.hpp"

namespace kivo::tomlio {
namespace {

Value str(std::string text) { return Value::string(std::move(text)); }

// Returns an empty string after a recorded failure, so later comparisons in the test still run.
std::string written(const Value& doc) {
  TomlResult<std::string> text = write_document(doc);
  EXPECT_TRUE(text) << (text ? "" : text.error().text());
  return text ? *text : std::string();
}

// Prints the written text along with the error, as a failure here usually means the writer
// produced something the parser rejects.
Value reread(const std::string& text) {
  TomlResult<Value> doc = parse(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text()) << "\n" << text;
  return doc ? *doc : Value::table();
}

// A document with every layout rule in it: plain keys before tables,
// header-less parents, empty tables, quoted keys, arrays of tables with
// their own sub-tables, inline tables and both array forms.
Value layout_document() {
  Value doc = Value::table();
  doc.insert("version", Value::integer(3));
  // insert() returns a reference to the stored value, and the tree is filled through such
  // references. Each one is used up before its parent table gains another entry, so none is relied
  // on after the parent has grown.
  Value& deps = doc.insert("dependencies", Value::table());
  Value& zulu = deps.insert("zulu", Value::table());
  zulu.insert("url", str("https://example.com/z.git"));
  Value rename = Value::inline_table();
  rename.insert("b", str("x"));
  rename.insert("a", str("y"));
  zulu.insert("rename", std::move(rename));
  zulu.insert("only_skills", Value::boolean(true));
  deps.insert("alpha", Value::table());
  doc.insert("empty_map", Value::table());
  Value& items = doc.insert("items", Value::table());
  Value& coder = items.insert("agent/coder", Value::table());
  coder.insert("source", str("tools"));
  std::vector<Value> outputs;
  for (const char* root : {".kivo", ".claude"}) {
    Value out = Value::table();
    out.insert("target_root", str(root));
    out.insert("dest_path", str("agents/coder.md"));
    outputs.push_back(std::move(out));
  }
  // Goes into the last element while it is still in `outputs`. It has to happen before the vector
  // is moved into the array below.
  Value& extra = outputs.back().insert("extra", Value::table());
  extra.insert("note", str("sub-table of the last element"));
  coder.insert("outputs", Value::array(std::move(outputs)));
  coder.insert("none", Value::array());
  Value& settings = doc.insert("settings", Value::table());
  // Deliberately ahead of the plain keys of `settings`, so the sample is not in written order.
  // `halvoran` holds nothing but a sub-table.
  settings.insert("halvoran", Value::table()).insert("fanout", Value::table()).insert("agents", Value::array());
  settings.insert("targets", string_array({".claude", ".codex"}));
  settings.insert("one", string_array({"only"}));
  settings.insert("models_cache_ttl_hours", Value::integer(24));
  // Mixes an array with an integer, so it can only be written as a value and not as an array of
  // tables.
  settings.insert("nested", Value::array({string_array({"a", "b"}), Value::integer(1)}));
  Value rule = Value::table();
  Value match = Value::inline_table();
  match.insert("model", str("claude-sonnet-4"));
  rule.insert("match", std::move(match));
  Value override_map = Value::inline_table();
  override_map.insert("effort", str("high"));
  override_map.insert("tools", string_array({"Read", "Grep"}));
  rule.insert("override", std::move(override_map));
  rule.insert("no-fallback", Value::boolean(true));
  settings.insert("model-policies", Value::array({std::move(rule)}));
  // Gathers keys that need quotes next to one that doesn't. Left bare, `a.b` would read back as a
  // table `a` holding `b`.
  Value& odd = doc.insert("odd keys", Value::table());
  odd.insert("", str("empty key"));
  odd.insert("a.b", str("dotted"));
  odd.insert("ünï", str("non-ASCII"));
  odd.insert("Bare_Key-09", Value::floating(0.5));
  odd.insert("when", Value::date_time(DateTime{{1979, 5, 27}, {7, 32, 0, 120000000}, std::int16_t{-420}}));
  odd.insert("day", Value::date(Date{2024, 2, 29}));
  return doc;
}

TEST(WriteDocumentTest, LayoutGolden) {
  std::string text = written(layout_document());
  // The round-trip test would accept any layout that parses to the same tree; this one pins the
  // text itself.
  test::expect_golden("tomlio/layout.toml", text);
}

// True for what gets a header of its own: a table that isn't inline, or a non-empty array made up
// solely of such tables. In the sample `outputs` qualifies, while the empty `none` and the mixed
// `nested` stay plain entries.
bool is_section(const Value& v) {
  bool tables = v.is_array() && !v.items().empty();
  // The empty vector keeps items() from being called on a value that isn't an array. The loop then
  // has nothing to visit, and the temporary lives until it ends.
  for (const Value& item : v.is_array() ? v.items() : std::vector<Value>{}) {
    tables = tables && item.is_table() && !item.is_inline();
  }
  return (v.is_table() && !v.is_inline()) || tables;
}

// The document as the writer orders it: in each table, `key = value` entries
// before sub-tables and arrays of tables.
Value plain_first(Value v) {
  if (v.is_array()) {
    for (Value& item : v.items()) {
      item = plain_first(std::move(item));
    }
  }
  if (v.is_table()) {
    // Has to be the stable form, because both groups must keep their own order for the comparison
    // to hold. In `settings`, `halvoran` moves behind `targets`, `one`, `models_cache_ttl_hours`
    // and `nested`, but stays ahead of `model-policies`.
    std::stable_partition(v.members().begin(), v.members().end(),
                          [](const Member& m) { return !is_section(m.value); });
    for (Member& m : v.members()) {
      m.value = plain_first(std::move(m.value));
    }
  }
  return v;
}

TEST(WriteDocumentTest, WhatIsWrittenReadsBackEqual) {
  Value doc = layout_document();
  EXPECT_EQ(reread(written(doc)), plain_first(doc));
  // Shows that equality takes member order into account; without that, the check above would say
  // nothing about the order.
  EXPECT_NE(reread(written(doc)), doc) << "the sample has tables before plain keys";
}

TEST(WriteDocumentTest, StringsAndKeysNeedingEscapesRoundTrip) {
  // The text with the NUL gets an explicit length, since a string built from the bare literal
  // would stop at the NUL. sizeof also counts the closing terminator, hence the minus one.
  const std::string texts[] = {"",
                               "plain",
                               "quote \" and backslash \\",
                               "C:\\work\\targets\\",
                               "line\nbreak\r\ttab",
                               std::string("nul \0 bell \x07 del \x7f", sizeof("nul \0 bell \x07 del \x7f") - 1),
                               "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
                               "'single' '''triple'''",
                               "\"\"\""};
  Value doc = Value::table();
  Value keyed = Value::table();
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    doc.insert("s" + std::to_string(i), str(texts[i]));
    // Each text serves as a key as well as a value, with its index to tell the entries apart.
    keyed.insert(texts[i], Value::integer(static_cast<std::int64_t>(i)));
  }
  // Added last, so the document already has its plain keys first and can be compared without
  // plain_first().
  doc.insert("keyed", std::move(keyed));
  EXPECT_EQ(reread(written(doc)), doc);
}

// The exact bytes of a basic string: the lock and every other file keep
// them from release to release. Text before, between and after escapes is
// copied as it stands; an append adds to what is there.
TEST(WriteDocumentTest, StringsAreEscapedByteForByte) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1f", R"("\u0001\u000B\u001F")"},
      {"\x7f", R"("\u007F")"},
      {" ~", R"(" ~")"},
      {"ab\ncd\"ef\\", R"("ab\ncd\"ef\\")"},
      {"\n\nx", R"("\n\nx")"},
      {"\xc3\xa9 \xf0\x9f\x98\x80 \x80\xff", "\"\xc3\xa9 \xf0\x9f\x98\x80 \x80\xff\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_string(c.text), c.expected) << c.expected;
    // Starts with text in the buffer, so an append that overwrote it would be noticed.
    std::string out = "k = ";
    append_string(out, c.text);
    EXPECT_EQ(out, std::string("k = ") + c.expected);
  }
  // Letters, digits, underscore and hyphen stay bare. A slash, a space, a quote or a dot calls for
  // quotes, and so does the empty key.
  EXPECT_EQ(format_key("bare_Key-9"), "bare_Key-9");
  EXPECT_EQ(format_key("agent/x \"y\""), R"("agent/x \"y\"")");
  EXPECT_EQ(format_key(""), R"("")");
  std::string path = "items.";
  append_key(path, "a.b");
  EXPECT_EQ(path, R"(items."a.b")");
}

TEST(WriteDocumentTest, FloatsReadBackEqual) {
  // Reaches from the smallest positive double, 5e-324, to the largest, with both zeros and both
  // infinities.
  const double numbers[] = {0.0,     -0.0,    0.1,        1.0 / 3.0, 24.0, -2.5, 1e20, 1e300, 5e-324,
                            1e-7,    123456789.125, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  Value doc = Value::table();
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    doc.insert("f" + std::to_string(i), Value::floating(numbers[i]));
  }
  // Kept out of the list because NaN never equals itself, so it needs std::isnan below.
  doc.insert("nan", Value::floating(std::nan("")));
  Value back = reread(written(doc));
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const Value* value = back.find("f" + std::to_string(i));
    ASSERT_NE(value, nullptr);
    // 24.0 and 1e20 are whole numbers, and written without a point or exponent they would read
    // back as integers.
    ASSERT_TRUE(value->is_float()) << i << " must stay a float";
    EXPECT_EQ(value->as_float(), numbers[i]) << i;
    // -0.0 compares equal to 0.0, so only the sign bit shows whether the minus survived.
    EXPECT_EQ(std::signbit(value->as_float()), std::signbit(numbers[i])) << i;
  }
  EXPECT_TRUE(std::isnan(back.find("nan")->as_float()));
  EXPECT_EQ(write_inline(Value::floating(24.0)), "24.0");
  // The nearest double to 0.1 is not exactly 0.1, yet the short form is enough to read the same
  // double back.
  EXPECT_EQ(write_inline(Value::floating(0.1)), "0.1");
}

TEST(WriteDocumentTest, RefusesWhatWouldNotReadBack) {
  Value twice = Value::table();
  Value& t = twice.insert("t", Value::table());
  t.insert("k", Value::integer(1));
  // insert() lets the second `k` in beside the first; the repeat is found when the document is
  // written.
  t.insert("k", Value::integer(2));
  TomlResult<std::string> dup = write_document(twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate key `k` (at `t.k`)");

  Value bad = Value::table();
  // The byte 0xff can't occur in UTF-8. Placing it second shows that the path gives the element's
  // index, not just the key.
  bad.insert("list", Value::array({str("ok"), str("\xff")}));
  TomlResult<std::string> utf8 = write_document(bad);
  ASSERT_FALSE(utf8);
  EXPECT_EQ(utf8.error().text(), "string is not valid UTF-8 (at `list[1]`)");

  // A document has to be a table at the top, so a lone integer is refused.
  EXPECT_FALSE(write_document(Value::integer(1)));
}

TEST(WriteDocumentTest, EmptyDocumentIsEmptyText) { EXPECT_EQ(written(Value::table()), ""); }

// The layout document given member by member, the `items` table one item at
// a time, reads as the whole document written at once; a failure names the
// same place.
TEST(DocumentWriterTest, WritesTheBytesOfTheWholeDocument) {
  // Sorted beforehand because the writer is handed one member at a time, in this order. The text
  // it is compared with comes from the unsorted sample, which write_document() puts in order
  // itself.
  Value doc = plain_first(layout_document());
  DocumentWriter writer;
  for (const Member& member : doc.members()) {
    if (member.key == "items") {
      for (const Member& item : member.value.members()) {
        // The braces hold the path of keys leading to the value, so `items` is never passed as a
        // whole.
        ASSERT_TRUE(writer.nested({"items", item.key}, item.value));
      }
    } else {
      ASSERT_TRUE(writer.member(member.key, member.value));
    }
  }
  EXPECT_EQ(writer.take(), written(layout_document()));

  DocumentWriter empty;
  // An empty table has no items to pass one by one, so it is given whole, and its text must still
  // match that of the full document.
  ASSERT_TRUE(empty.member("items", Value::table()));
  EXPECT_EQ(empty.take(), written([] {
              Value d = Value::table();
              d.insert("items", Value::table());
              return d;
            }()));

  Value bad = Value::table();
  bad.insert("list", Value::array({str("\xff")}));
  TomlStatus refused = DocumentWriter().nested({"items", "agent/x"}, bad);
  ASSERT_FALSE(refused);
  // The path joins the keys given to nested() with the place inside the value, and quotes
  // `agent/x` because of its slash.
  EXPECT_EQ(refused.error().text(), "string is not valid UTF-8 (at `items.\"agent/x\".list[0]`)");
}

}  // namespace
}  // namespace kivo::tomlio
