/*
 * Pins the behaviour of the YAML value model, from turning plain text into typed values to
 * printing, storing and comparing them. The tests lean on one another: the resolver table and the
 * float round trip both judge results with Value equality, whose own rules, including NaN matching
 * itself, are checked in the last test. Resolution is strict about spelling, and text that matches
 * no typed form comes back unchanged as a string rather than as an error.
 */
#include "yamlio/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::yamlio {
namespace {

TEST(YamlValueTest, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    const char* text;
    Value expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Near misses sit beside accepted forms to fix the boundaries. Decimal integers span the int64
  // minimum to the uint64 maximum; one step past either end, as with 18446744073709551616, gives a
  // float, while an oversized hex number stays a string. The prefixes select the base, so 0o17 is
  // 8 + 7 = 15 and 0x1F is 16 + 15 = 31, but a sign before 0x makes the text a string.
  const Case cases[] = {
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"NULL", Value()},
      {"nULL", Value("nULL")},
      {"true", Value::boolean(true)},
      {"False", Value::boolean(false)},
      {"tRUE", Value("tRUE")},
      {"yes", Value("yes")},
      {"on", Value("on")},
      {"0", Value::integer(0)},
      {"-0", Value::integer(0)},
      {"+12", Value::integer(12)},
      {"-9223372036854775808", Value::integer(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551615", Value(Integer::from_unsigned(std::numeric_limits<std::uint64_t>::max()))},
      {"18446744073709551616", Value::floating(18446744073709551616.0)},
      {"-9223372036854775809", Value::floating(-9223372036854775809.0)},
      {"0o17", Value::integer(15)},
      {"0x1F", Value::integer(31)},
      {"0xffffffffffffffffff", Value("0xffffffffffffffffff")},
      {"0o", Value("0o")},
      {"-0x1", Value("-0x1")},
      {"1_000", Value("1_000")},
      {"1.5", Value::floating(1.5)},
      {"-.5", Value::floating(-0.5)},
      {"5.", Value::floating(5.0)},
      {"1e3", Value::floating(1000.0)},
      {"2E-2", Value::floating(0.02)},
      {"1e", Value("1e")},
      {".", Value(".")},
      {".inf", Value::floating(inf)},
      {"-.Inf", Value::floating(-inf)},
      {"+.INF", Value::floating(inf)},
      {".infinity", Value(".infinity")},
      {"1.2.3", Value("1.2.3")},
      {"v1", Value("v1")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_plain_scalar(c.text), c.expected) << c.text << " gave " << debug_notation(resolve_plain_scalar(c.text));
  }
  // NaN is tested with isnan so that this check does not depend on how Value compares NaN.
  Value nan_value = resolve_plain_scalar(".NaN");
  const double* nan = nan_value.as_float();
  // Must be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(nan, nullptr);
  EXPECT_TRUE(std::isnan(*nan));
  // Infinity accepts a sign but NaN does not, so the signed form remains a string.
  EXPECT_EQ(resolve_plain_scalar("-.nan"), Value("-.nan"));
}

TEST(YamlValueTest, FloatsFormatToReadBackAsFloats) {
  // Whole numbers matter here: 1.0 printed as a bare 1 would resolve to an integer and fail the
  // comparison. The NaN entry can pass only because Value equality treats NaN as equal to NaN.
  for (double value : {1.0, -0.0, 0.1, 1e20, 1.5e-7, 123456789.0, std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    std::string text = format_float(value);
    Value back = resolve_plain_scalar(text);
    EXPECT_EQ(back, Value::floating(value)) << text;
  }
  EXPECT_EQ(format_float(1.0), "1.0");
  EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-.inf");
}

TEST(YamlValueTest, IntegerRange) {
  Integer big = Integer::from_unsigned(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(big.as_i64(), std::nullopt);
  EXPECT_EQ(big.to_string(), "18446744073709551615");
  Integer negative = Integer::from_signed(-5);
  EXPECT_TRUE(negative.is_negative());
  EXPECT_EQ(negative.as_u64(), std::nullopt);
  EXPECT_EQ(negative.as_i64(), -5);
  EXPECT_EQ(negative.to_string(), "-5");
  // Equality follows the number, not which factory built it.
  EXPECT_EQ(Integer::from_signed(7), Integer::from_unsigned(7));
}

TEST(YamlValueTest, DebugNotation) {
  Mapping mapping;
  mapping.set("a", Value::integer(1));
  mapping.set_key(Value::boolean(true), Value());
  Sequence sequence{Value("x\n\"q\"\x01"), Value::floating(1.5), Value(mapping)};
  EXPECT_EQ(debug_notation(Value(sequence)),
            "Sequence [String(\"x\\n\\\"q\\\"\\u{1}\"), Number(1.5), Mapping {String(\"a\"): Number(1), Bool(true): Null}]");
  EXPECT_EQ(debug_notation(Value(Tagged("!t", Value("v")))), "TaggedValue { tag: !t, value: String(\"v\") }");
  EXPECT_EQ(debug_notation(Value(Sequence{})), "Sequence []");
  EXPECT_EQ(debug_notation(Value::floating(2.0)), "Number(2.0)");
}

TEST(YamlValueTest, MappingKeepsOrderThroughSetAndSwapRemove) {
  Mapping mapping;
  mapping.set("a", Value::integer(1));
  mapping.set("b", Value::integer(2));
  mapping.set("c", Value::integer(3));
  mapping.set("d", Value::integer(4));
  // Setting an existing key overwrites its value without adding an entry, so the size stays at 4
  // and b keeps index 1.
  mapping.set("b", Value("two"));
  ASSERT_EQ(mapping.size(), 4u);
  EXPECT_EQ(mapping.entries()[1].value, Value("two")) << "replaced in place";

  // Removal hands back the stored value and fills the gap from the end: a, b, c, d becomes a, d,
  // c, so order is not preserved for the moved entry.
  EXPECT_EQ(mapping.swap_remove("b"), Value("two"));
  ASSERT_EQ(mapping.size(), 3u);
  EXPECT_EQ(mapping.entries()[0].key, Value("a"));
  EXPECT_EQ(mapping.entries()[1].key, Value("d")) << "the last entry takes the removed place";
  EXPECT_EQ(mapping.entries()[2].key, Value("c"));
  EXPECT_EQ(mapping.swap_remove("zz"), std::nullopt);

  // String lookups match untagged string keys only.
  mapping.set_key(Value(Tagged("!t", Value("k"))), Value::integer(9));
  mapping.set_key(Value::integer(5), Value("five"));
  EXPECT_EQ(mapping.find("k"), nullptr);
  ASSERT_NE(mapping.find_key(Value::integer(5)), nullptr);
  EXPECT_EQ(*mapping.find_key(Value::integer(5)), Value("five"));
}

TEST(YamlValueTest, EqualityIsStructuralAndTagsCount) {
  Value tagged(Tagged("!t", Value("x")));
  Value copy = tagged;
  EXPECT_EQ(copy, tagged);
  EXPECT_NE(tagged, Value("x"));
  EXPECT_EQ(tagged.untagged(), Value("x"));
  EXPECT_NE(Value("1"), Value::integer(1));
  EXPECT_NE(Value::integer(1), Value::floating(1.0));
  Value nan = Value::floating(std::numeric_limits<double>::quiet_NaN());
  // Unlike a raw double comparison, this must hold for the float round trip to work with NaN.
  EXPECT_EQ(nan, nan);

  // Copies are deep.
  copy.as_tagged()->value() = Value("y");
  EXPECT_EQ(tagged.untagged(), Value("x"));
}

}  // namespace
}  // namespace kivo::yamlio
