/*
 * Compares the JSON writer with nlohmann's, which serves as the reference for layout, escapes,
 * Grisu2 floats and error messages. `library_text` copies a `Value` into the library's tree and
 * prints it, `our_text` prints the same `Value` through `write`, and both turn a failure into a
 * string starting with `error: `, so successes and failures compare alike. `tricky_values`
 * supplies the layout test and a seeded generator the float test. The remaining tests pin fixed
 * texts and, for layouts and shortest floats, parse them back to an equal value.
 */
#include "jsonio/write.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "jsonio/parse.hpp"

namespace kivo::jsonio::write_test {
namespace {

Value parsed_doc(std::string_view text) {
  JsonResult<Value> value = parse(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().text());
  return value ? *value : Value();
}

// The library's tree of `value`: `Json` is its sorted or its order-keeping
// kind. Assigning a key again keeps the last value, as the sorted form does.
template <class Json>
Json library_tree(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return value.as_boolean();
    case Kind::Integer:
      // A negative integer goes in signed and any other unsigned, so both -2^63 and 2^64-1 fit
      // without loss; a signed type alone would overflow at the upper end.
      if (value.is_negative()) {
        return *value.to_int64();
      }
      return *value.to_uint64();
    case Kind::Float:
      return value.as_float();
    case Kind::String:
      return value.as_string();
    case Kind::Array: {
      Json out = Json::array();
      for (const Value& item : value.items()) {
        out.push_back(library_tree<Json>(item));
      }
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      for (const Member& member : value.members()) {
        out[member.key] = library_tree<Json>(member.value);
      }
      return out;
    }
  }
  return nullptr;
}

// What the library printed for `value`, or its error without the tag.
template <class Json>
std::string library_text(const Value& value, Layout layout, nlohmann::json::error_handler_t handler) {
  try {
    // An indent of -1 selects the library's single-line form, and `false` leaves non-ASCII
    // characters unescaped.
    return library_tree<Json>(value).dump(layout == Layout::Indented ? 2 : -1, ' ', false, handler);
  } catch (const nlohmann::json::exception& failure) {
    // The library puts a tag such as `[json.exception.type_error.316] ` before its message;
    // cutting after the first `] ` leaves the part that `write` is expected to match.
    std::string what = failure.what();
    return "error: " + what.substr(what.find("] ") + 2);
  }
}

std::string our_text(const Value& value, const Format& format) {
  JsonResult<std::string> text = write(value, format);
  return text ? *text : "error: " + text.error().text();
}

// Values whose text the library's layouts fix: every escape, text that is
// not UTF-8, numbers at the edges of each notation, keys out of byte order
// (non-ASCII among them) and repeated, empty and nested containers.
std::vector<Value> tricky_values() {
  std::vector<Value> values;
  std::string controls;
  // Covers the 32 bytes below 0x20. NUL is among them, which a plain string literal would end at.
  for (int c = 0; c < 0x20; ++c) {
    controls += static_cast<char>(c);
  }
  // The malformed texts cover distinct faults: a stray byte (FF), a lead byte cut off by the end
  // or by `(`, an encoded surrogate (ED A0 80), an overlong form (C0 AF) and a code point above
  // U+10FFFF (F4 90 80 80).
  for (std::string text : {std::string(), controls, std::string("\"\\/ \x7f"), std::string("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9D\x84\x9E \xE2\x80\xA8"),
                           std::string("\xFF"), std::string("a\xC3"), std::string("a\xC3(b"), std::string("\xE2\x82"),
                           std::string("\xED\xA0\x80x"), std::string("\xC0\xAF"), std::string("\xF4\x90\x80\x80"),
                           std::string("ok\x80\x80\xC3\xA9\xFE")}) {
    values.push_back(Value::string(text));
  }
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    values.push_back(Value::integer(n));
  }
  values.push_back(Value::unsigned_integer(std::numeric_limits<std::uint64_t>::max()));
  for (double d : {0.0, -0.0, 1.0, -2.0, 0.1, 1.0 / 3, 1e-4, 1e-5, 0.00012345, 123456789012345.6, 999999999999999.0,
                   1e15, 1e16, 1234567890123456.0, 1e21, 1e100, 1e300, 5e-324, 2.2250738585072014e-308,
                   std::numeric_limits<double>::max(), 877984760803683.7, 86490772231991.37, -3.5561693938148423e-26,
                   std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    values.push_back(Value::floating(d));
  }
  values.push_back(parsed_doc(R"({"z": 1, "a": [], "é": {}, "Z": [[], {}], "a\u0000": null, "": true, "z": [1.5, "x"]})"));
  values.push_back(parsed_doc(R"([{"b": {"d": [{"y": 0, "x": -2}], "c": 2.5e-7}}, [], [[]], {}, "s", false])"));
  Value bad_key = Value::object();
  bad_key.insert("ok", Value::integer(1));
  bad_key.insert("b\xFF", Value::string("v"));
  values.push_back(std::move(bad_key));
  values.push_back(Value::array({Value::string("fine"), Value::object({Member{"k", Value::string("\xC3")}})}));
  return values;
}

TEST(JsonWriteTest, TheLibrariesLayoutsByteForByte) {
  using Handler = nlohmann::json::error_handler_t;
  for (const Value& value : tricky_values()) {
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
      std::string shown = library_text<nlohmann::ordered_json>(value, layout, Handler::replace);
      SCOPED_TRACE(shown);
      Format replaced{.layout = layout, .floats = Floats::Grisu2, .bad_text = BadText::Replaced};
      Format refused{.layout = layout, .floats = Floats::Grisu2, .bad_text = BadText::RefusedNamingByte};
      // Sorting keeps only the last member of a repeated key, so a smaller count shows a repeat in
      // the outer object. With unsorted keys `write` prints both members while the library's tree
      // holds one, so that comparison is left out; with sorted keys both sides keep the last and
      // can be compared.
      bool repeats = value.is_object() && value.members().size() != sorted(value).members().size();
      if (!repeats) {
        EXPECT_EQ(our_text(value, replaced), shown);
        EXPECT_EQ(our_text(value, refused), (library_text<nlohmann::ordered_json>(value, layout, Handler::strict)));
      }
      replaced.keys = Keys::Sorted;
      refused.keys = Keys::Sorted;
      EXPECT_EQ(our_text(value, replaced), (library_text<nlohmann::json>(value, layout, Handler::replace)));
      EXPECT_EQ(our_text(value, refused), (library_text<nlohmann::json>(value, layout, Handler::strict)));
      // Sorting while writing must give the same text as sorting first and writing afterwards.
      EXPECT_EQ(our_text(sorted(value), replaced), our_text(value, replaced));
    }
  }
}

TEST(JsonWriteTest, Grisu2FloatsAreTheLibrarysForAnyDouble) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double number = 0;
    // Copying raw bits can also give subnormals, infinities and NaN; the last two print as `null`
    // on both sides.
    std::memcpy(&number, &bits, sizeof number);
    if (i % 2 == 1) {
      // Numbers of every size around the notations' edges.
      number = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 60);
    }
    Value value = Value::floating(number);
    ASSERT_EQ(our_text(value, Format{.floats = Floats::Grisu2}), nlohmann::json(number).dump()) << bits;
  }
}

TEST(JsonWriteTest, ShortestFloatsReadBackAndStayAsStoredBefore) {
  // The stored documents' form differs from the library's in places: both
  // read back the same.
  struct Case {
    double number;
    const char* shortest;
    const char* grisu2;
  };
  // Near 877984760803683.7 neighbouring doubles lie 0.125 apart, so .7 and .8 both round to the
  // stored .75 and are equally close to it; the two algorithms just pick different digits.
  const Case cases[] = {
      {1e15, "1000000000000000.0", "1e+15"},
      {877984760803683.7, "877984760803683.8", "877984760803683.7"},
      {-3.5561693938148423e-26, "-3.556169393814842e-26", "-3.5561693938148423e-26"},
      {1e-5, "1e-05", "1e-05"},
      {0.1, "0.1", "0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(our_text(Value::floating(c.number), Format{}), c.shortest);
    EXPECT_EQ(our_text(Value::floating(c.number), Format{.floats = Floats::Grisu2}), c.grisu2);
    EXPECT_EQ(parsed_doc(c.shortest), Value::floating(c.number));
  }
}

TEST(JsonWriteTest, CompactAndIndentedLayoutsReadBack) {
  Value doc = Value::object();
  doc.insert("name", Value::string("a\"b\\c\n\x01"));
  doc.insert("empty", Value::array());
  // 2^64-1 exceeds the signed range, and 1.0 must keep its `.0` in the text to come back as a
  // float rather than an integer.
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
  // 0xC3 opens a two-byte character whose second byte is absent. The good string before it shows
  // that the error names index 1, not just the list.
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
}  // namespace kivo::jsonio::write_test
