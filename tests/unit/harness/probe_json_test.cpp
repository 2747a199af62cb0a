#include "harness/probe_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo::harness::probe {
namespace {

using nlohmann::ordered_json;

ordered_json parsed(std::string_view text) {
  JsonResult<ordered_json> value = parse_strict_json(text);
  EXPECT_TRUE(value) << text << ": " << value.error().message;
  return value ? *value : ordered_json();
}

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

TEST(ProbeJsonTest, RecordsWriteTheirKeysInFieldOrder) {
  EXPECT_EQ(serialize_cursor_probe_result({{"gpt-5", "auto"}, true, std::nullopt}).dump(),
            R"({"slugs":["gpt-5","auto"],"model_probe_success":true,"error":null})");
  EXPECT_EQ(serialize_opencode_probe_result({{}, false, "model probe failed: timeout"}).dump(),
            R"({"model_slugs":[],"model_probe_success":false,"error":"model probe failed: timeout"})");
  EXPECT_EQ(serialize_pi_probe_result(sample_pi()).dump(),
            R"({"binary_path":"/usr/bin/pi","version":"pi 1.4.2","compatible":false,"model_probe_success":true,)"
            R"("help_surface_tokens_present":["--mode","rpc"],"help_surface_tokens_missing":["-e | --extension"],)"
            R"("model_slugs":["anthropic/claude-sonnet-4","openai/gpt-5"],"error":null})");
}

TEST(ProbeJsonTest, RecordsReadBackAsWritten) {
  CursorProbeResult cursor{{"a", "b", "a"}, true, "note"};
  EXPECT_EQ(read_cursor_probe_result(parsed(serialize_cursor_probe_result(cursor).dump(2))).value(), cursor);
  OpenCodeProbeResult opencode{{"openai/gpt-5"}, false, std::nullopt};
  EXPECT_EQ(read_opencode_probe_result(parsed(serialize_opencode_probe_result(opencode).dump(2))).value(),
            opencode);
  PiProbeResult pi = sample_pi();
  EXPECT_EQ(read_pi_probe_result(parsed(serialize_pi_probe_result(pi).dump(2))).value(), pi);
  PiProbeResult bare;
  bare.error = "pi binary not found";
  EXPECT_EQ(read_pi_probe_result(parsed(serialize_pi_probe_result(bare).dump())).value(), bare);
}

TEST(ProbeJsonTest, ListingRecordReadingRules) {
  struct Case {
    const char* text;
    std::optional<CursorProbeResult> expected;  // none: refused
  };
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
      {R"([["a"],true,null,1])", std::nullopt},
      {R"("slugs")", std::nullopt},
  };
  for (const Case& c : cases) {
    JsonResult<CursorProbeResult> read = read_cursor_probe_result(parsed(c.text));
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  EXPECT_EQ(read_cursor_probe_result(parsed(R"({"model_probe_success":true})")).error().message,
            "missing field `slugs`");
  EXPECT_EQ(read_opencode_probe_result(parsed(R"({"slugs":[],"model_probe_success":true})")).error().message,
            "missing field `model_slugs`");
}

TEST(ProbeJsonTest, PiRecordReadingRules) {
  const std::string required =
      R"("binary_path":"/p","compatible":true,"help_surface_tokens_present":[],"help_surface_tokens_missing":[])";
  auto object = [&](const std::string& more) { return "{" + required + more + "}"; };
  PiProbeResult base;
  base.binary_path = "/p";
  base.compatible = true;
  auto with = [&](auto change) {
    PiProbeResult out = base;
    change(out);
    return out;
  };
  struct Case {
    std::string text;
    std::optional<PiProbeResult> expected;  // none: refused
  };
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
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // A repeated key refuses the document before any record rule.
  EXPECT_FALSE(parse_optional_pi_probe_result(object(R"(,"compatible":false)")));
}

TEST(ProbeJsonTest, OptionalSlotsTakeNullAsNoResult) {
  JsonResult<std::optional<PiProbeResult>> none = parse_optional_pi_probe_result(" \n null");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);
  JsonResult<std::optional<PiProbeResult>> some = parse_optional_pi_probe_result(
      serialize_pi_probe_result(sample_pi()).dump(2) + "\n");
  ASSERT_TRUE(some) << some.error().message;
  EXPECT_EQ(*some, sample_pi());
  EXPECT_FALSE(parse_optional_pi_probe_result("{}"));
  EXPECT_FALSE(parse_optional_pi_probe_result("null null"));

  EXPECT_EQ(read_optional_cursor_probe_result(ordered_json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_optional_opencode_probe_result(parsed(R"({"model_slugs":["a/b"],"model_probe_success":true})"))
                .value(),
            (OpenCodeProbeResult{{"a/b"}, true, std::nullopt}));
  EXPECT_FALSE(read_optional_cursor_probe_result(parsed("[]")));
}

TEST(ProbeJsonTest, IntegersTakeOnlyNonNegativeWholeNumbersThatFit) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> as_u64;
    std::optional<std::uint32_t> as_u32;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"4294967295", 4294967295ULL, 4294967295U},
      {"4294967296", 4294967296ULL, std::nullopt},
      {"18446744073709551615", 18446744073709551615ULL, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"\"1\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::uint64_t wide = 0;
    std::uint32_t narrow = 0;
    JsonStatus read_wide = read_json_u64(parsed(c.text), wide);
    JsonStatus read_narrow = read_json_u32(parsed(c.text), narrow);
    EXPECT_EQ(read_wide ? std::optional(wide) : std::nullopt, c.as_u64) << c.text;
    EXPECT_EQ(read_narrow ? std::optional(narrow) : std::nullopt, c.as_u32) << c.text;
  }
}

TEST(ProbeJsonTest, StrictParseRefusesRepeatsAndTrailingText) {
  const char* refused[] = {
      R"({"a":1,"a":1})",
      R"({"a":{"b":1,"b":2}})",
      R"([{"k":[],"k":[]}])",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({"a":)",
      "",
      "{\"a\":\"\xff\"}",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_strict_json(text)) << text;
  }
  EXPECT_EQ(parse_strict_json(R"({"a":1,"a":2})").error().message, "duplicate field `a`");

  ordered_json kept = parsed(" {\"z\":[1,{\"y\":null}],\"a\":-1.5,\"m\":18446744073709551615} \n");
  EXPECT_EQ(kept.dump(), R"({"z":[1,{"y":null}],"a":-1.5,"m":18446744073709551615})");
  // The same key in sibling objects is no repeat.
  EXPECT_TRUE(parse_strict_json(R"([{"a":1},{"a":2}])"));
}

}  // namespace
}  // namespace kivo::harness::probe
