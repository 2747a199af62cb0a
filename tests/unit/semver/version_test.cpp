/*
 * Checks strict version parsing, printing back to the same text, and ordering by precedence as
 * something apart from equality.
 */
#include "semver/version.hpp"

#include <gtest/gtest.h>

namespace kivo::semver {
namespace {

// On a failed parse the test is marked failed and goes on with a default version, so callers can
// use the result without a check.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
  return parsed ? *parsed : Version{};
}

TEST(SemverTest, ParsesAndDisplays) {
  const char* texts[] = {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                         "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                         "1.0.0+21AF26D3----117B344092BD", "18446744073709551615.0.0", "1.0.0-rc.1+001"};
  // Text must survive the round trip unchanged, down to the leading zeros of the build part 001,
  // which would be refused in a numeric pre-release part.
  for (const char* text : texts) {
    EXPECT_EQ(to_string(v(text)), text);
  }
  Version full = v("1.2.3-rc.10+b.7");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.minor, 2u);
  EXPECT_EQ(full.patch, 3u);
  ASSERT_EQ(full.pre.size(), 2u);
  EXPECT_FALSE(full.pre[0].numeric);
  EXPECT_TRUE(full.pre[1].numeric);
  // Build parts stay plain strings: the 7 is not turned into a number.
  EXPECT_EQ(full.build, (std::vector<std::string>{"b", "7"}));
}

TEST(SemverTest, RefusesWhatStrictSemverRefuses) {
  const char* bad[] = {"",         "1",           "1.2",       "1.2.3.4",     "01.2.3",      "1.02.3",
                       "1.2.03",   "1.2.3-",      "1.2.3+",    "1.2.3-01",    "1.2.3-a..b",  "1.2.3-a_b",
                       " 1.2.3",   "1.2.3 ",      "v1.2.3",    "-1.2.3",      "1.2.x",       "18446744073709551616.0.0",
                       "1.2.3+a..b", "1..3",      "1.2.3-é"};
  for (const char* text : bad) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
  EXPECT_FALSE(error_text(parse_version("01.0.0").error()).empty());
}

TEST(SemverTest, PrecedenceFollowsSemver) {
  // The chain from the SemVer document, lowest first.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Only neighbours are compared. The compare function and operator< have to agree on every pair.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_TRUE(compare_precedence(v(chain[i]), v(chain[i + 1])) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(v(chain[i]) < v(chain[i + 1]));
  }
  EXPECT_EQ(compare_precedence(v("1.0.0-2"), v("1.0.0-10")), std::strong_ordering::less) << "numeric, not text";
}

TEST(SemverTest, BuildMetadataCountsForEqualityNotPrecedence) {
  // Versions that differ only in build rank as equal, yet operator== tells them apart, so equal
  // precedence must not be taken for equality.
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_NE(v("1.0.0"), v("1.0.0+a"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
}

}  // namespace
}  // namespace kivo::semver
