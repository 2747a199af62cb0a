/*
 * Feeds get_unsigned a table of variable values, setting each one for a single pass of the loop,
 * and expects either the number or no value.
 */
#include "platform/env.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace kivo::platform::env {
namespace {

TEST(EnvTest, GetUnsignedTakesDigitsAfterOneOptionalPlus) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> expected;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more gives no value instead
  // of wrapping to 0. Leading zeros are accepted, but spaces and line breaks are not trimmed.
  const Case cases[] = {
      {"0", 0},
      {"+30", 30},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"1234567890123456789012345", std::nullopt},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"5\n", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv set("KIVO_ENV_TEST_NUMBER", c.value);
    EXPECT_EQ(get_unsigned("KIVO_ENV_TEST_NUMBER"), c.expected) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace kivo::platform::env
