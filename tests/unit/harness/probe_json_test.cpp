/*
 * Checks the JSON form of the three probe results, without files. Results are built in memory and
 * serialized to a JSON value, then written as text and either compared or parsed and read back.
 * Tables of hand-written objects pin down which shapes the readers take and which they refuse, and
 * the last test covers the optional readers, where null stands for no result.
 */
#include "harness/probe_json.hpp"

#include <gtest/gtest.h>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"

namespace kivo::harness::probe {
namespace {

using jsonio::JsonResult;
using jsonio::Value;

// Uses EXPECT because ASSERT needs a function that returns void. On bad text the test is marked
// failed and goes on with a default Value. Cases that come through here must therefore be
// well-formed JSON, so that a refusal comes from the record reader.
Value parsed(std::string_view text) {
  JsonResult<Value> value = jsonio::parse(text);
  EXPECT_TRUE(value) << text << ": " << value.error().text();
  return value ? *value : Value();
}

// value() takes for granted that writing works, so pass only text that is valid UTF-8.
std::string compact(const Value& value) { return jsonio::write(value, jsonio::Layout::Compact).value(); }
std::string indented(const Value& value) { return jsonio::write(value, jsonio::Layout::Indented).value(); }

// Joins parsing and reading into one result, for texts that either step may refuse. Unlike
// parsed(), a parse error is handed back and does not fail the test.
JsonResult<std::optional<PiProbeResult>> parse_optional_pi(std::string_view text) {
  KIVO_TRY(Value value, jsonio::parse(text));
  return read_optional_pi_probe_result(value);
}

// Fills every field but error. The slugs are given out of order, so the written form shows the
// set's sorting: "anthropic/..." comes before "openai/...".
PiProbeResult sample_pi() {
  PiProbeResult result;
  result.binary_path = "/usr/bin/pi";
  result.version = "pi 1.4.2";
  result.compatible = false;
  result.model_probe_success = true;
  result.help_surface_tokens_present = {"--mode", "rpc"};
  result.help_surface_tokens_missing = {"-e | --extension"};
  result.model_slugs = {"openai/gpt-5", "anthropic/claude-sonnet-4"};
  return result;
}

// Key order is part of the written form, and an absent optional is written as null. The Cursor
// record names its list "slugs", the OpenCode record "model_slugs".
TEST(ProbeJsonTest, RecordsWriteTheirKeysInFieldOrder) {
  EXPECT_EQ(compact(serialize_cursor_probe_result({{"gpt-5", "auto"}, true, std::nullopt})),
            R"({"slugs":["gpt-5","auto"],"model_probe_success":true,"error":null})");
  EXPECT_EQ(compact(serialize_opencode_probe_result({{}, false, "model probe failed: timeout"})),
            R"({"model_slugs":[],"model_probe_success":false,"error":"model probe failed: timeout"})");
  EXPECT_EQ(compact(serialize_pi_probe_result(sample_pi())),
            R"({"binary_path":"/usr/bin/pi","version":"pi 1.4.2","compatible":false,"model_probe_success":true,)"
            R"("help_surface_tokens_present":["--mode","rpc"],"help_surface_tokens_missing":["-e | --extension"],)"
            R"("model_slugs":["anthropic/claude-sonnet-4","openai/gpt-5"],"error":null})");
}

TEST(ProbeJsonTest, RecordsReadBackAsWritten) {
  // The repeated "a" must survive: this list keeps order and duplicates, unlike the slugs of a Pi
  // result. The error beside a success must survive too.
  CursorProbeResult cursor{{"a", "b", "a"}, true, "note"};
  EXPECT_EQ(read_cursor_probe_result(parsed(indented(serialize_cursor_probe_result(cursor)))).value(), cursor);
  OpenCodeProbeResult opencode{{"openai/gpt-5"}, false, std::nullopt};
  EXPECT_EQ(read_opencode_probe_result(parsed(indented(serialize_opencode_probe_result(opencode)))).value(),
            opencode);
  PiProbeResult pi = sample_pi();
  EXPECT_EQ(read_pi_probe_result(parsed(indented(serialize_pi_probe_result(pi)))).value(), pi);
  // Fields left at their defaults have to come back as the same defaults, not as an error about
  // missing values.
  PiProbeResult bare;
  bare.error = "pi binary not found";
  EXPECT_EQ(read_pi_probe_result(parsed(compact(serialize_pi_probe_result(bare)))).value(), bare);
}

// The record may come as an object with its keys in any order, or as an array of exactly three
// values in field order. In the object, error may be missing; in the array it must be there, if
// only as null.
TEST(ProbeJsonTest, ListingRecordReadingRules) {
  struct Case {
    const char* text;
    std::optional<CursorProbeResult> expected;  // none: refused
  };
  // Two elements are too few and four too many for the array form. The row with "slugs" given
  // twice passes the parser, since parsed() would fail the test otherwise, so the reader is what
  // refuses it.
  const Case cases[] = {
      {R"({"slugs":["a"],"model_probe_success":true})", CursorProbeResult{{"a"}, true, std::nullopt}},
      {R"({"error":null,"model_probe_success":false,"slugs":[]})", CursorProbeResult{{}, false, std::nullopt}},
      {R"({"slugs":[],"model_probe_success":true,"error":"x","note":{"any":[1,2]}})",
       CursorProbeResult{{}, true, "x"}},
      {R"([["a"],true,null])", CursorProbeResult{{"a"}, true, std::nullopt}},
      {R"([["a"],false,"e"])", CursorProbeResult{{"a"}, false, "e"}},
      {R"({"model_probe_success":true})", std::nullopt},
      {R"({"slugs":["a"]})", std::nullopt},
      {R"({"model_slugs":["a"],"model_probe_success":true})", std::nullopt},
      {R"({"slugs":null,"model_probe_success":true})", std::nullopt},
      {R"({"slugs":[1],"model_probe_success":true})", std::nullopt},
      {R"({"slugs":[],"model_probe_success":"true"})", std::nullopt},
      {R"({"slugs":[],"model_probe_success":null})", std::nullopt},
      {R"({"slugs":[],"model_probe_success":true,"error":5})", std::nullopt},
      {R"([["a"],true])", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"({"slugs":[],"slugs":[],"model_probe_success":true})", std::nullopt},
      {R"([["a"],true,null,1])", std::nullopt},
      {R"("slugs")", std::nullopt},
  };
  for (const Case& c : cases) {
    JsonResult<CursorProbeResult> read = read_cursor_probe_result(parsed(c.text));
    if (c.expected) {
      // ASSERT, because the next line reads through the result and must not run on a refused one.
      ASSERT_TRUE(read) << c.text << ": " << read.error().text();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // Both texts lack just the list, and the message has to name the key that this particular record
  // expects.
  EXPECT_EQ(read_cursor_probe_result(parsed(R"({"model_probe_success":true})")).error().message,
            "missing field `slugs`");
  EXPECT_EQ(read_opencode_probe_result(parsed(R"({"slugs":[],"model_probe_success":true})")).error().message,
            "missing field `model_slugs`");
}

// Four keys are required: binary_path, compatible and the two token lists. The others may be
// missing. Of those, version and error also take null, while model_slugs and model_probe_success
// do not.
TEST(ProbeJsonTest, PiRecordReadingRules) {
  const std::string required =
      R"("binary_path":"/p","compatible":true,"help_surface_tokens_present":[],"help_surface_tokens_missing":[])";
  // The added text must begin with its own comma, as in ,"version":null. An empty string gives
  // just the required keys.
  auto object = [&](const std::string& more) { return "{" + required + more + "}"; };
  PiProbeResult base;
  base.binary_path = "/p";
  base.compatible = true;
  // Copies base before changing it, so each row states only how its expected result differs and no
  // row alters another.
  auto with = [&](auto change) {
    PiProbeResult out = base;
    change(out);
    return out;
  };
  struct Case {
    std::string text;
    std::optional<PiProbeResult> expected;  // none: refused
  };
  // The slugs "b/y", "a/x", "b/y" read as the set of "a/x" and "b/y". The last row holds all eight
  // values in field order and is still refused: this record has no array form.
  const Case cases[] = {
      {object(""), base},
      {object(R"(,"version":null,"error":null)"), base},
      {object(R"(,"version":"v","error":"e","model_probe_success":true)"), with([](PiProbeResult& r) {
         r.version = "v";
         r.error = "e";
         r.model_probe_success = true;
       })},
      {object(R"(,"model_slugs":["b/y","a/x","b/y"],"extra":null)"),
       with([](PiProbeResult& r) { r.model_slugs = {"a/x", "b/y"}; })},
      {object(R"(,"model_probe_success":null)"), std::nullopt},
      {object(R"(,"model_slugs":null)"), std::nullopt},
      {object(R"(,"version":1)"), std::nullopt},
      {R"({"compatible":true,"help_surface_tokens_present":[],"help_surface_tokens_missing":[]})", std::nullopt},
      {R"({"binary_path":"/p","help_surface_tokens_present":[],"help_surface_tokens_missing":[]})", std::nullopt},
      {R"({"binary_path":"/p","compatible":true,"help_surface_tokens_missing":[]})", std::nullopt},
      {R"({"binary_path":"/p","compatible":true,"help_surface_tokens_present":[]})", std::nullopt},
      {R"(["/p",null,true,true,[],[],[],null])", std::nullopt},
  };
  for (const Case& c : cases) {
    JsonResult<PiProbeResult> read = read_pi_probe_result(parsed(c.text));
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().text();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // A field given twice refuses the record.
  EXPECT_FALSE(parse_optional_pi(object(R"(,"compatible":false)")));
  EXPECT_FALSE(parse_optional_pi(object(R"(,"error":null,"error":"e")")));
}

// Null means a good read of no result, which differs from a refusal: the outer result holds a
// value, and the optional inside it is empty.
TEST(ProbeJsonTest, OptionalSlotsTakeNullAsNoResult) {
  // White space before the null must not matter.
  JsonResult<std::optional<PiProbeResult>> none = parse_optional_pi(" \n null");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, std::nullopt);
  JsonResult<std::optional<PiProbeResult>> some = parse_optional_pi(
      indented(serialize_pi_probe_result(sample_pi())) + "\n");
  ASSERT_TRUE(some) << some.error().text();
  EXPECT_EQ(*some, sample_pi());
  // An empty object is not null, so it is read as a record and fails for its missing keys.
  EXPECT_FALSE(parse_optional_pi("{}"));
  // A second value after the first is refused; the leading null must not be taken as the answer.
  EXPECT_FALSE(parse_optional_pi("null null"));

  EXPECT_EQ(read_optional_cursor_probe_result(Value::null()).value(), std::nullopt);
  EXPECT_EQ(read_optional_opencode_probe_result(parsed(R"({"model_slugs":["a/b"],"model_probe_success":true})"))
                .value(),
            (OpenCodeProbeResult{{"a/b"}, true, std::nullopt}));
  // An empty array does not count as no result. It is tried as the three-value form and has none
  // of the values.
  EXPECT_FALSE(read_optional_cursor_probe_result(parsed("[]")));
}

}  // namespace
}  // namespace kivo::harness::probe
