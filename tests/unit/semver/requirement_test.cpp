/*
 * Checks version requirements from text to result: parsing, the normal form they print as, the
 * messages for refused text, and which versions they match. Tables hold the cases, and two helpers
 * parse requirement and version text, so a parse failure is reported before a match is judged.
 */
#include "semver/requirement.hpp"

#include <gtest/gtest.h>

namespace kivo::semver {
namespace {

// A failed parse is recorded and the test goes on with an empty requirement. That is also how "*"
// is stored, so a later match result for such a case says nothing about matching. The error is
// read only when there is one.
VersionReq req(const char* text) {
  auto parsed = parse_requirement(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : error_text(parsed.error()));
  return parsed ? *parsed : VersionReq{};
}

Version ver(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Version{};
}

TEST(RequirementTest, ParsesIntoTheStandardForm) {
  struct Case {
    const char* input;
    const char* shown;
  };
  // With "=" or ">=" a wildcard part is just dropped, so ">=1.2.*" prints as ">=1.2", while a bare
  // or caret one keeps the star, so "^1.*" prints as "1.*". Numbers go up to the largest 64-bit
  // unsigned value.
  const Case cases[] = {
      {"1.2.3", "^1.2.3"},  // a bare version is a caret requirement
      {"^1.2.3", "^1.2.3"},
      {"0", "^0"},
      {"=1.2.3", "=1.2.3"},
      {"~1.2", "~1.2"},
      {">= 1.2.0, <2", ">=1.2.0, <2"},
      {"  >1.0.0  ,  <=1.5.0-beta  ", ">1.0.0, <=1.5.0-beta"},
      {">=1.0.0,<2.0.0", ">=1.0.0, <2.0.0"},
      {"1.2.3-alpha.1", "^1.2.3-alpha.1"},
      {"=1.2.3-rc.1+build.5", "=1.2.3-rc.1"},  // build metadata is dropped
      {"1.*", "1.*"},
      {"1.x", "1.*"},
      {"1.2.X", "1.2.*"},
      {"1.*.*", "1.*"},
      {"^1.*", "1.*"},
      {"=1.*", "=1"},
      {">=1.2.*", ">=1.2"},
      {"*", "*"},
      {" x ", "*"},
      {"18446744073709551615.0.0", "^18446744073709551615.0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(req(c.input)), c.shown) << c.input;
  }
  EXPECT_TRUE(req("*").comparators.empty());
  VersionReq two = req(">=1.2, <2.0.0-rc.1");
  ASSERT_EQ(two.comparators.size(), 2u);
  EXPECT_EQ(two.comparators[0].op, Op::greater_eq);
  EXPECT_EQ(two.comparators[0].minor, 2u);
  // A part that was not written stays unset, not zero, which is why "=1.2" can match 1.2.7.
  EXPECT_FALSE(two.comparators[0].patch);
  EXPECT_EQ(two.comparators[1].op, Op::less);
  ASSERT_EQ(two.comparators[1].pre.size(), 2u);
  EXPECT_TRUE(two.comparators[1].pre[1].numeric);
}

TEST(RequirementTest, RefusesWhatIsNoRequirement) {
  // Refused are, among others, leading zeros, comparators joined by a space or ||, a pre-release
  // without a patch number, a star beside other comparators, and a number one past the 64-bit
  // limit.
  const char* bad[] = {"",          " ",           "v1.2.3",        "1.2.3.4",      "01.2",       "1.02",
                       "1.*.3",     "*, 1.0",      "1.0, *",        "1.0 2.0",      ">=1.0 <2.0", "1.2.3 - 2.0.0",
                       "1.2.3 || 2", "1.2.3-",     "1.2.3-01",      "1.2.3-a..b",   "1.2.3+",     "1.2-alpha",
                       "1.0,",      ">=",          "^*",            "**",           "1.2.3-é",    "main",
                       "18446744073709551616", "=>1.0", "1.0.0,,2.0.0"};
  for (const char* text : bad) {
    auto parsed = parse_requirement(text);
    // Ends the test on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(parsed) << text << " parsed as " << to_string(*parsed);
    EXPECT_FALSE(error_text(parsed.error()).empty()) << text;
  }
  EXPECT_EQ(error_text(parse_requirement("1.0, *").error()),
            "wildcard req (*) must be the only comparator in the version req");
  // Parsing has taken 1.0 and then meets "<" after the space; the message names the last part
  // read, the minor number.
  EXPECT_EQ(error_text(parse_requirement(">=1.0 <2.0").error()), "expected comma after minor version number, found '<'");
  EXPECT_EQ(error_text(parse_requirement("").error()), "unexpected end of input while parsing major version number");
  // The accented letter takes two bytes in UTF-8, and the message has to show it whole.
  EXPECT_EQ(error_text(parse_requirement("1.2.é").error()),
            "unexpected character 'é' while parsing patch version number");
}

TEST(RequirementTest, MatchesVersions) {
  struct Case {
    const char* requirement;
    const char* version;
    bool matches;
  };
  // Caret holds the leftmost non-zero part, so ^0.2.3 takes 0.2.9 but not 0.3.0. A missing part
  // covers all its values: >1.2 refuses 1.2.9 and starts at 1.3.0, and <=1.2 still takes 1.2.9.
  // For 1.2.3-beta against ">1.2.3-alpha, <1.2.3", the first comparator names a pre-release of
  // 1.2.3, which is enough, and beta lies between the two bounds.
  const Case cases[] = {
      {"^1.2.3", "1.2.3", true},
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.2.2", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.5", true},
      {"^0.0", "0.1.0", false},
      {"^0", "0.9.9", true},
      {"^0", "1.0.0", false},
      {"^1.2", "1.5.0", true},
      {"^1.2", "1.1.9", false},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1.2.3", "1.2.2", false},
      {"~1.2", "1.2.0", true},
      {"~1.2", "1.3.0", false},
      {"~1", "1.9.0", true},
      {"~1", "2.0.0", false},
      {"=1.2.3", "1.2.3", true},
      {"=1.2.3", "1.2.3+build.1", true},
      {"=1.2.3", "1.2.4", false},
      {"=1.2", "1.2.7", true},
      {">1.2.3", "1.2.4", true},
      {">1.2.3", "1.2.3", false},
      {">1.2", "1.3.0", true},
      {">1.2", "1.2.9", false},
      {"<=1.2", "1.2.9", true},
      {"<=1.2", "1.3.0", false},
      {"<1.2.3", "1.2.2", true},
      {">=1.2.3, <2.0.0", "1.2.3", true},
      {">=1.2.3, <2.0.0", "1.99.0", true},
      {">=1.2.3, <2.0.0", "2.0.0", false},
      {"1.*", "1.0.0", true},
      {"1.*", "2.0.0", false},
      {"1.2.*", "1.2.9", true},
      {"1.2.*", "1.3.0", false},
      {"*", "0.0.0", true},
      {"*", "7.1.0", true},
      // A pre-release needs a comparator naming a pre-release of its X.Y.Z.
      {"*", "1.0.0-alpha", false},
      {"^1.2.3", "1.3.0-alpha", false},
      {"<2.0.0", "2.0.0-alpha", false},
      {">=1.2.3, <2.0.0", "2.0.0-alpha", false},
      {">=1.2.3-alpha.1", "1.2.3-alpha.2", true},
      {">=1.2.3-alpha.1", "1.2.3-alpha.0", false},
      {">=1.2.3-alpha.1", "1.2.3", true},
      {">=1.2.3-alpha.1", "1.2.4-alpha", false},
      {">=1.2.3-alpha.1", "1.2.4", true},
      {"^1.2.3-beta", "1.2.3-alpha", false},
      {"^1.2.3-beta", "1.2.3-beta.2", true},
      {"^1.2.3-beta", "1.3.0", true},
      {"=1.2.3-rc.1", "1.2.3-rc.1", true},
      {"=1.2.3-rc.1", "1.2.3", false},
      {">1.2.3-alpha, <1.2.3", "1.2.3-beta", true},
      {"~1.2.3-beta", "1.2.3-beta", true},
      {"~1.2.3-beta", "1.2.3-alpha", false},
      {"~1.2.3-beta", "1.2.4", true},
      {"<1.2.3-beta", "1.2.3-alpha.7", true},
      {"<1.2.3-beta", "1.2.3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(req(c.requirement), ver(c.version)), c.matches) << c.requirement << " vs " << c.version;
  }
}

}  // namespace
}  // namespace kivo::semver
