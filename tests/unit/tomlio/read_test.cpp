/*
 * Checks how parsed values are turned into C++ types, and the exact wording of the errors when
 * they don't fit. Scalars, lists and maps go through read_value(), names through read_enum() and
 * read_variant(), and structs through RecordReader. Inputs are written as TOML literals that
 * value_of() wraps in a one-line document, so they pass through parse() first and carry real
 * positions. Tests that depend on paths or line numbers across several tables use doc_of() with a
 * whole document instead. Helpers flatten a result or an error into one string, so that good and
 * bad cases can share a table.
 */
#include "tomlio/read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tomlio/parse.hpp"

namespace kivo::tomlio {
namespace {

// Records a parse failure and carries on with an empty table, so that the calling test still gets
// a Value to work with.
Value doc_of(std::string_view text) {
  TomlResult<Value> doc = parse(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().text());
  return doc ? *doc : Value::table();
}

// The value of `v` in a one-line document.
Value value_of(std::string_view literal) {
  Value doc = doc_of("v = " + std::string(literal) + "\n");
  // The fallback covers a literal that did not parse: doc_of() has then reported it and returned a
  // table without `v`.
  return doc.find("v") != nullptr ? *doc.find("v") : Value();
}

// Gives "ok" or the bare error message, leaving out path and position. The value read is dropped,
// so an "ok" case proves acceptance and not the value itself.
template <class T>
std::string error_of(std::string_view literal) {
  T out{};
  TomlStatus status = read_value(value_of(literal), out);
  return status ? "ok" : status.error().message;
}

TEST(ReadValueTest, StandardTypeAndValueErrors) {
  // `read` holds error_of for one target type behind a common signature, which lets a single table
  // cover several types.
  struct Case {
    std::function<std::string(std::string_view)> read;
    const char* literal;
    const char* expected;
  };
  auto u32 = error_of<std::uint32_t>;
  auto i64 = error_of<std::int64_t>;
  auto text = error_of<std::string>;
  auto flag = error_of<bool>;
  auto list = error_of<std::vector<std::string>>;
  auto real = error_of<double>;
  // 4294967295 is the largest 32-bit unsigned value, so one more is an invalid value: the right
  // kind but out of range. A float is an invalid type even when it is whole, like 3.0. The other
  // way round is allowed, as a double accepts the integer 7. Quoted numbers and booleans are not
  // converted.
  const Case cases[] = {
      {u32, "0", "ok"},
      {u32, "4294967295", "ok"},
      {u32, "-1", "invalid value: integer `-1`, expected u32"},
      {u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {u32, "24.5", "invalid type: floating point `24.5`, expected u32"},
      {u32, "3.0", "invalid type: floating point `3.0`, expected u32"},
      {u32, "\"24\"", "invalid type: string \"24\", expected u32"},
      {i64, "-5", "ok"},
      {i64, "0.5", "invalid type: floating point `0.5`, expected i64"},
      {i64, "true", "invalid type: boolean `true`, expected i64"},
      {text, "'say \"hi\"'", "ok"},
      {text, "1", "invalid type: integer `1`, expected a string"},
      {text, "[\"a\"]", "invalid type: sequence, expected a string"},
      {text, "{ a = 1 }", "invalid type: map, expected a string"},
      {text, "1979-05-27", "invalid type: datetime, expected a string"},
      {flag, "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {list, "[]", "ok"},
      {list, "\"a\"", "invalid type: string \"a\", expected a sequence"},
      {list, "[\"a\", 2]", "invalid type: integer `2`, expected a string"},
      {real, "7", "ok"},
      {real, "\"7\"", "invalid type: string \"7\", expected f64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.literal), c.expected) << c.literal;
  }
}

TEST(ReadValueTest, StringsInErrorsAreQuotedWithEscapes) {
  EXPECT_EQ(error_of<bool>(R"("a\"b\\c\nd\u0001")"),
            "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected a boolean");
}

TEST(ReadValueTest, ListElementErrorsNameTheirIndex) {
  std::vector<std::string> out;
  TomlStatus status = read_value(value_of("[\"a\", \"b\", 3]"), out);
  ASSERT_FALSE(status);
  // The path starts at the value handed to read_value(), so it holds the zero-based index alone
  // and no `v`.
  EXPECT_EQ(status.error().path_text(), "[2]");
  // In `v = ["a", "b", 3]` the 3 is the sixteenth character, so the position is that of the
  // element and not of the list.
  EXPECT_EQ(status.error().position, (Position{1, 16}));
}

TEST(ReadValueTest, MapsKeepDocumentOrder) {
  types::OrderedMap<std::string> map;
  // The keys are chosen so that sorting would show: alphabetical order would put `alpha` first and
  // `zeta` last.
  ASSERT_TRUE(read_value(value_of(R"({ zeta = "1", alpha = "2", mid = "3" })"), map));
  std::vector<std::string> order;
  for (const auto& [key, value] : map) {
    order.push_back(key + "=" + value);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"zeta=1", "alpha=2", "mid=3"}));

  TomlStatus bad = read_value(value_of(R"({ a = "1", b = 2 })"), map);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `2`, expected a string");
  // An error inside a map is placed by its key, where one inside a list is placed by its index.
  EXPECT_EQ(bad.error().path_text(), "b");
  EXPECT_EQ(error_of<types::OrderedMap<std::string>>("[]"), "invalid type: sequence, expected a map");
}

enum class Mode : std::uint8_t { Auto, Always, Never };
// The order must match the enumerators of Mode, because a name's index is taken as the
// enumerator's value: "never" is at index 2, which is Mode::Never.
constexpr std::array<std::string_view, 3> k_modes = {"auto", "always", "never"};

TEST(ReadVariantTest, NamesAndSingleKeyTables) {
  struct Case {
    const char* literal;
    VariantForm form;
    const char* expected;
  };
  // Names are matched with their case. NameOnly takes just a string, while NameOrMap also takes a
  // table with exactly one key, whose value must be an empty table. Zero keys and two keys are
  // both refused, each with its own wording.
  const Case cases[] = {
      {"\"never\"", VariantForm::NameOnly, "never"},
      {"\"Never\"", VariantForm::NameOnly, "unknown variant `Never`, expected one of `auto`, `always`, `never`"},
      {"{ always = {} }", VariantForm::NameOrMap, "always"},
      {"{ always = {} }", VariantForm::NameOnly, "invalid type: map, expected string only"},
      {"{}", VariantForm::NameOrMap, "wanted exactly 1 element, found 0 elements"},
      {"{ auto = {}, never = {} }", VariantForm::NameOrMap, "wanted exactly 1 element, more than 1 element"},
      {"{ sometimes = {} }", VariantForm::NameOrMap,
       "unknown variant `sometimes`, expected one of `auto`, `always`, `never`"},
      {"{ never = 1 }", VariantForm::NameOrMap, "invalid type: integer `1`, expected unit variant"},
      {"{ never = { x = 1 } }", VariantForm::NameOrMap, "invalid type: map, expected unit variant"},
      {"3", VariantForm::NameOrMap, "invalid type: integer `3`, expected string only"},
  };
  for (const Case& c : cases) {
    // Starts at Auto, and no successful case expects "auto", so a read that reports success
    // without setting the value would be caught.
    Mode mode = Mode::Auto;
    TomlStatus status = read_enum(value_of(c.literal), mode, k_modes, c.form);
    std::string got = status ? std::string(k_modes[static_cast<std::size_t>(mode)]) : status.error().message;
    EXPECT_EQ(got, c.expected) << c.literal;
  }
}

TEST(ReadVariantTest, OneOfWordingFollowsTheNumberOfNames) {
  // The wording has four shapes: no names, one name alone, two joined by `or`, and a `one of`
  // list, which the three modes above show.
  constexpr std::array<std::string_view, 1> one = {"a"};
  constexpr std::array<std::string_view, 2> two = {"installed", "pending-deletion"};
  EXPECT_EQ(read_variant(value_of("\"x\""), one).error().message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(read_variant(value_of("\"Installed\""), two).error().message,
            "unknown variant `Installed`, expected `installed` or `pending-deletion`");
  EXPECT_EQ(read_variant(value_of("\"x\""), std::span<const std::string_view>()).error().message,
            "unknown variant `x`, there are no variants");
}

// Two required strings, two optional ones and a flag with a default, which together cover the ways
// a field may be absent.
struct Package {
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> homepage;
  bool bool_flag = false;
};

// Builds one reader for each pair of settings and keeps it for later calls. Returning a reference
// works because std::map does not move its entries when others are added.
const RecordReader<Package>& package_reader(UnknownKeys unknown, ArrayForm array) {
  static std::map<std::pair<UnknownKeys, ArrayForm>, RecordReader<Package>> readers;
  auto found = readers.find({unknown, array});
  if (found == readers.end()) {
    RecordReader<Package> reader("Package", unknown, array);
    // The order of these calls matters. It decides which array element fills which field, and the
    // order of names in unknown-field errors. The key `flag` fills bool_flag, and `the-flag` is a
    // second spelling of the same field.
    reader.field("name", &Package::name, Need::Required)
        .field("version", &Package::version, Need::Required)
        .field("description", &Package::description)
        .field("homepage", &Package::homepage)
        .field("flag", &Package::bool_flag)
        .also_spelled("the-flag");
    found = readers.emplace(std::make_pair(unknown, array), std::move(reader)).first;
  }
  return found->second;
}

// Packs the record into one line, name|version|description|homepage|flag, with "-" for an unset
// optional and T or F for the flag. A package with just a name and version reads as
// demo|1.0.0|-|-|F.
std::string read_package(std::string_view literal, UnknownKeys unknown = UnknownKeys::Ignore,
                         ArrayForm array = ArrayForm::ExtraIgnored) {
  TomlResult<Package> p = package_reader(unknown, array).read(value_of(literal));
  if (!p) {
    return p.error().message;
  }
  return p->name + "|" + p->version + "|" + p->description.value_or("-") + "|" + p->homepage.value_or("-") + "|" +
         (p->bool_flag ? "T" : "F");
}

TEST(RecordReaderTest, TableForm) {
  struct Case {
    const char* literal;
    UnknownKeys unknown;
    const char* expected;
  };
  // With both required fields absent, the one registered first is named. An unknown key ahead of a
  // badly typed one is the error reported. The second spelling is accepted under Refuse but not
  // listed among the expected names, and giving both spellings is a duplicate even when unknown
  // keys are ignored.
  const Case cases[] = {
      {R"({ name = "demo", version = "1.0.0" })", UnknownKeys::Ignore, "demo|1.0.0|-|-|F"},
      {R"({ version = "1", name = "n", description = "d", extra = [1, {}] })", UnknownKeys::Ignore, "n|1|d|-|F"},
      {R"({ name = "n" })", UnknownKeys::Ignore, "missing field `version`"},
      {R"({ description = "d" })", UnknownKeys::Ignore, "missing field `name`"},
      {R"({ name = "n", version = 1 })", UnknownKeys::Ignore, "invalid type: integer `1`, expected a string"},
      {R"({ name = "n", version = "1", extra = 1 })", UnknownKeys::Refuse,
       "unknown field `extra`, expected one of `name`, `version`, `description`, `homepage`, `flag`"},
      {R"({ name = "n", version = "1", the-flag = true })", UnknownKeys::Refuse, "n|1|-|-|T"},
      {R"({ name = "n", version = "1", the-flag = true, flag = false })", UnknownKeys::Ignore,
       "duplicate field `flag`"},
      {R"({ extra = 1, name = 2 })", UnknownKeys::Refuse,
       "unknown field `extra`, expected one of `name`, `version`, `description`, `homepage`, `flag`"},
      {R"("demo")", UnknownKeys::Ignore, "invalid type: string \"demo\", expected struct Package"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_package(c.literal, c.unknown), c.expected) << c.literal;
  }
}

TEST(RecordReaderTest, ArrayForm) {
  EXPECT_EQ(read_package(R"(["demo", "1.0.0"])"), "demo|1.0.0|-|-|F");
  // Five fields take the first five elements and the remaining two are dropped, whatever their
  // type.
  EXPECT_EQ(read_package(R"(["demo", "1.0.0", "d", "h", true, "ignored", 7])"), "demo|1.0.0|d|h|T");
  // Optional fields at the end may be left out, as the first case shows, but `version` is required
  // and has no element here. The message still gives the full count of 5.
  EXPECT_EQ(read_package(R"(["demo"])"), "invalid length 1, expected struct Package with 5 elements");
  EXPECT_EQ(read_package("[]"), "invalid length 0, expected struct Package with 5 elements");
  EXPECT_EQ(read_package(R"(["demo", 2])"), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(read_package(R"(["a", "b", "c", "d", true, "extra"])", UnknownKeys::Ignore, ArrayForm::ExtraRefused),
            "invalid length 6, expected fewer elements in array");
  // With arrays refused, the failure is about the type and not the length, although two elements
  // would be enough for the required fields.
  EXPECT_EQ(read_package(R"(["a", "b"])", UnknownKeys::Ignore, ArrayForm::Refused),
            "invalid type: sequence, expected struct Package");
  // Exact: the optional fields need their elements too.
  EXPECT_EQ(read_package(R"(["a", "b", "c", "d", true])", UnknownKeys::Ignore, ArrayForm::Exact), "a|b|c|d|T");
  EXPECT_EQ(read_package(R"(["a", "b", "c", "d"])", UnknownKeys::Ignore, ArrayForm::Exact),
            "invalid length 4, expected struct Package with 5 elements");
  EXPECT_EQ(read_package(R"(["a", "b", "c", "d", true, 1])", UnknownKeys::Ignore, ArrayForm::Exact),
            "invalid length 6, expected fewer elements in array");
}

TEST(RecordReaderTest, ErrorsNameTheirPlace) {
  Value doc = doc_of(R"([packages.first]
name = "a"
version = "1"

[packages.second]
name = "b"
version = 2
)");
  types::OrderedMap<Package> packages;
  // read_map() supplies the keys, and the callback reads one package knowing nothing of where it
  // sits. That is how a field error gains the `second` in front of `version`.
  TomlStatus status = read_map(*doc.find("packages"), packages, [](const Value& v) {
    return package_reader(UnknownKeys::Ignore, ArrayForm::ExtraIgnored).read(v);
  });
  ASSERT_FALSE(status);
  TomlError error = std::move(status).error();
  // read_map() was given the inner table and can't know its name, so the caller adds the outer
  // key. This turns `second.version` into `packages.second.version`.
  error.within("packages");
  EXPECT_EQ(error.text(), "invalid type: integer `2`, expected a string (at `packages.second.version`, line 7, column 11)");

  Value missing = doc_of("[pkg]\nname = \"a\"\n");
  TomlResult<Package> p = package_reader(UnknownKeys::Ignore, ArrayForm::ExtraIgnored).read(*missing.find("pkg"));
  ASSERT_FALSE(p);
  // A missing field has no place of its own, so the error points at the table that lacks it, here
  // the [pkg] header, and carries no path.
  EXPECT_EQ(p.error().text(), "missing field `version` (line 1, column 1)");

  Value quoted = doc_of("[items.\"agent/coder\"]\nname = 1\n");
  types::OrderedMap<Package> items;
  TomlStatus q = read_map(*quoted.find("items"), items, [](const Value& v) {
    return package_reader(UnknownKeys::Ignore, ArrayForm::ExtraIgnored).read(v);
  });
  ASSERT_FALSE(q);
  // The slash can't stand in a bare key, so the path quotes that segment, as the document itself
  // has to.
  EXPECT_EQ(q.error().path_text(), "\"agent/coder\".name");
}

struct Filter {
  // Optional around the list, so that a missing key and an empty list stay distinct: the test
  // shows them as "unset" and 0.
  std::optional<std::vector<std::string>> agents;
  bool only_skills = false;
};

// In the document the filter's keys stand beside `url` in the same table, though they live in a
// nested struct here.
struct Dep {
  std::optional<std::string> url;
  Filter filter;
};

TEST(RecordReaderTest, SetAsideKeysFeedAFlattenedRecord) {
  // SetAside makes this reader hand over the keys it doesn't know instead of dropping or refusing
  // them.
  static const auto dep_reader =
      RecordReader<Dep>("Dep", UnknownKeys::SetAside).field("url", &Dep::url);
  static const auto filter_reader = RecordReader<Filter>("Filter")
                                        .field("agents", &Filter::agents)
                                        .field("only_skills", &Filter::only_skills);
  auto read = [](std::string_view literal) -> std::string {
    Value value = value_of(literal);
    Dep dep;
    SetAside rest;
    // Must run first, as it fills `rest`, which filter_reader then reads. When it fails, the
    // filter is skipped and the first error is kept.
    TomlStatus status = dep_reader.read_into(value, dep, &rest);
    if (status) {
      status = filter_reader.read_set_aside(rest, dep.filter);
    }
    if (!status) {
      return status.error().message + " @" + status.error().path_text();
    }
    std::string agents = dep.filter.agents ? std::to_string(dep.filter.agents->size()) : "unset";
    return dep.url.value_or("-") + "|" + agents + "|" + (dep.filter.only_skills ? "T" : "F");
  };
  // `branch` is known to neither reader and is passed over without an error. The empty `agents`
  // list counts as set, hence 0.
  EXPECT_EQ(read(R"({ agents = [], branch = "x", url = "u", only_skills = true })"), "u|0|T");
  EXPECT_EQ(read(R"({ only_skills = "yes", url = 5 })"), "invalid type: integer `5`, expected a string @url")
      << "the record's own keys are read first, the flattened ones after the table";
  EXPECT_EQ(read(R"({ only_skills = "yes" })"), "invalid type: string \"yes\", expected a boolean @only_skills");
  // The value as a whole is refused, so there is no path to show after the @.
  EXPECT_EQ(read(R"([])"), "invalid type: sequence, expected struct Dep @");
}

}  // namespace
}  // namespace kivo::tomlio
