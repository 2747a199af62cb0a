/*
 * Checks the reading of JSON text into typed results and error messages. A case text goes through
 * `parse`, then through a record reader, `read_value` or `read_variant`, and the case tables
 * compare the outcome as one string: `ok` or the index on success, the error's text on failure.
 * The record readers are built once as function-local statics and handed out by reference, so
 * cases share them. Messages are compared whole, including the place in `(at ...)`, so a change of
 * wording fails here.
 */
#include "jsonio/read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "jsonio/parse.hpp"

namespace kivo::jsonio {
namespace {

// A text that does not parse is reported, then replaced by a default `Value`, so the caller goes
// on without dereferencing an empty result.
Value json_of(std::string_view text) {
  JsonResult<Value> value = parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

struct Entry {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 0;
};

// `count` is not marked required here, unlike in `entry_reader`: the object form may leave it out,
// while `ArrayForm::Exact` still demands an element for it.
const RecordReader<Entry>& exact_entry_reader() {
  static const auto exact = RecordReader<Entry>("Entry", UnknownKeys::Ignore, ArrayForm::Exact)
                                .field("name", &Entry::name, Need::Required)
                                .field("note", &Entry::note)
                                .field("count", &Entry::count);
  return exact;
}

// The readers differ in more than unknown keys: the refusing one names no `ArrayForm` and with
// that default turns arrays away, while the ignoring one takes an array but refuses elements past
// the third.
const RecordReader<Entry>& entry_reader(UnknownKeys unknown = UnknownKeys::Ignore) {
  static const auto ignore = RecordReader<Entry>("Entry", UnknownKeys::Ignore, ArrayForm::ExtraRefused)
                                 .field("name", &Entry::name, Need::Required)
                                 .field("note", &Entry::note)
                                 .field("count", &Entry::count, Need::Required);
  static const auto refuse = RecordReader<Entry>("Entry", UnknownKeys::Refuse)
                                 .field("name", &Entry::name, Need::Required)
                                 .field("note", &Entry::note)
                                 .field("count", &Entry::count, Need::Required);
  return unknown == UnknownKeys::Refuse ? refuse : ignore;
}

std::string read_error(std::string_view text, UnknownKeys unknown = UnknownKeys::Ignore) {
  JsonResult<Entry> entry = entry_reader(unknown).read(json_of(text));
  return entry ? "ok" : entry.error().text();
}

TEST(JsonRecordReaderTest, ReadsObjectsAndArraysWithTheTomlTexts) {
  struct Case {
    const char* text;
    const char* expected;
    UnknownKeys unknown = UnknownKeys::Ignore;
  };
  // Array positions follow the order of the `.field` calls. With `["a"]`, `name` takes index 0,
  // the optional `note` may be absent at index 1, and the required `count` fails at index 2, hence
  // length 2. A repeated key is an error only for a known field: `extra` may come twice, `name`
  // may not. 4294967296 is 2^32, one past the largest u32.
  const Case cases[] = {
      {R"({"name": "a", "count": 1})", "ok"},
      {R"({"name": "a", "note": null, "count": 1, "extra": [1]})", "ok"},
      {R"({"name": "a", "count": 1, "extra": 1, "extra": 2})", "ok"},
      {R"({"name": "a", "name": "b", "count": 1})", "duplicate field `name` (at `name`)"},
      {R"({"note": "x"})", "missing field `name`"},
      {R"({"name": 5, "count": 1})", "invalid type: integer `5`, expected a string (at `name`)"},
      {R"({"name": null, "count": 1})", "invalid type: null, expected a string (at `name`)"},
      {R"({"name": "a", "count": -1})", "invalid value: integer `-1`, expected u32 (at `count`)"},
      {R"({"name": "a", "count": 4294967296})", "invalid value: integer `4294967296`, expected u32 (at `count`)"},
      {R"({"name": "a", "count": 1.5})", "invalid type: floating point `1.5`, expected u32 (at `count`)"},
      {R"(["a", null, 2])", "ok"},
      {R"(["a"])", "invalid length 2, expected struct Entry with 3 elements"},
      {R"(["a", null, 2, 3])", "invalid length 4, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct Entry"},
      {R"(true)", "invalid type: boolean `true`, expected struct Entry"},
      {R"({"name": "a", "count": 1, "x": 1})", "unknown field `x`, expected one of `name`, `note`, `count` (at `x`)",
       UnknownKeys::Refuse},
      {R"(["a", null, 2])", "invalid type: sequence, expected struct Entry", UnknownKeys::Refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text, c.unknown), c.expected) << c.text;
  }
  // Keys given out of field order still land in their own members, since objects are matched by
  // name.
  JsonResult<Entry> entry = entry_reader().read(json_of(R"({"count": 7, "note": "n", "name": "x"})"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "x");
  EXPECT_EQ(entry->note, "n");
  EXPECT_EQ(entry->count, 7u);
}

TEST(JsonRecordReaderTest, AnExactArrayNeedsEveryFieldAndNoMore) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Here `["a"]` reports length 1, not 2 as in the test above: the exact form reports the number
  // of elements given and lets no absent optional field pass.
  const Case cases[] = {
      {R"(["a", null, 2])", "ok"},
      {R"(["a", "n"])", "invalid length 2, expected struct Entry with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct Entry with 3 elements"},
      {R"(["a", null, 2, 3])", "invalid length 4, expected fewer elements in array"},
      // The object form keeps its optional fields optional.
      {R"({"name": "a"})", "ok"},
  };
  for (const Case& c : cases) {
    JsonResult<Entry> entry = exact_entry_reader().read(json_of(c.text));
    EXPECT_EQ(entry ? "ok" : entry.error().text(), c.expected) << c.text;
  }
}

TEST(JsonRecordReaderTest, MapsAndListsNameTheFailingPlace) {
  types::OrderedMap<std::vector<std::string>> map;
  JsonStatus ok = read_value(json_of(R"({"b": ["x"], "a": []})"), map);
  ASSERT_TRUE(ok);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0].first, "b") << "document order";

  // The path `b[1]` is the map key followed by the zero-based index in its list.
  JsonStatus bad = read_value(json_of(R"({"b": ["x", 1]})"), map);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: integer `1`, expected a string (at `b[1]`)");

  JsonStatus repeated = read_value(json_of(R"({"b": [], "b": []})"), map);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "duplicate field `b` (at `b`)");
}

TEST(JsonReadVariantTest, NamesObjectsAndIndexes) {
  constexpr std::array<std::string_view, 2> names = {"installed", "pending-deletion"};
  struct Case {
    const char* text;
    VariantForm form;
    const char* expected;
  };
  // An index must lie below the number of names: 2 is out of range and so an invalid value, while
  // -1 is refused as no identifier at all. The map form needs exactly one member, with null as its
  // value. Names match by exact case, so `Installed` is unknown.
  const Case cases[] = {
      {R"("pending-deletion")", VariantForm::NameOnly, "1"},
      {R"("Installed")", VariantForm::NameOnly, "unknown variant `Installed`, expected `installed` or `pending-deletion`"},
      {R"(0)", VariantForm::NameOnly, "invalid type: integer `0`, expected string only"},
      {R"(0)", VariantForm::NameOrIndex, "0"},
      {R"(1)", VariantForm::NameOrIndex, "1"},
      {R"(2)", VariantForm::NameOrIndex, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"(-1)", VariantForm::NameOrIndex, "invalid type: integer `-1`, expected variant identifier"},
      {R"(null)", VariantForm::NameOrIndex, "invalid type: null, expected variant identifier"},
      {R"({"installed": null})", VariantForm::NameOrMap, "0"},
      {R"({})", VariantForm::NameOrMap, "wanted exactly 1 element, found 0 elements"},
      {R"({"installed": null, "x": null})", VariantForm::NameOrMap, "wanted exactly 1 element, more than 1 element"},
      {R"({"installed": 1})", VariantForm::NameOrMap,
       "invalid type: integer `1`, expected unit variant (at `installed`)"},
  };
  for (const Case& c : cases) {
    JsonResult<std::size_t> index = read_variant(json_of(c.text), names, c.form);
    EXPECT_EQ(index ? std::to_string(*index) : index.error().text(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace kivo::jsonio
