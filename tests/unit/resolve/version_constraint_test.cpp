/*
 * Checks constraint text from parsing to comparison. Text parses into a variant holding a version
 * requirement, latest or a ref, and the tables pin which one is chosen and how it prints. A built
 * requirement is then matched against concrete versions, and pairs of parsed constraints are
 * graded as compatible, softly different or in hard conflict. Each table row is independent, and
 * its input goes into the failure message.
 */
#include "resolve/constraint/version_constraint.hpp"

#include <gtest/gtest.h>

namespace kivo::resolve::constraint {
namespace {

// A bad version literal is reported through EXPECT_TRUE, and the default Version is returned so
// that an empty optional is never dereferenced.
semver::Version ver(const char* text) {
  auto parsed = semver::parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : semver::Version{};
}

VersionConstraint parse(const char* text) { return parse_version_constraint(std::string_view(text)); }

TEST(VersionConstraintTest, ParsesAndDisplays) {
  struct Case {
    const char* input;
    // Compared with the variant's index(), so reordering its alternatives changes these numbers.
    std::size_t variant;  // 0 semver, 1 latest, 2 ref
    const char* shown;
  };
  // A leading v marks a tag form: three parts pin one version, while one or two parts span a
  // range. So v1.4 becomes >=1.4.0, <1.5.0, but 1.2.3 without the v keeps caret meaning. A number
  // one above the 64-bit maximum no longer parses and the text falls back to a ref.
  const Case cases[] = {
      {"", 1, "latest"},
      {" \t ", 1, "latest"},
      {"latest", 1, "latest"},
      {"LaTeSt", 1, "latest"},
      {"  latest\n", 1, "latest"},
      {"latestx", 2, "ref:latestx"},
      {"v1.2.3", 0, "=1.2.3"},
      {"1.2.3", 0, "^1.2.3"},
      {"v1.2.3-rc.1", 0, "=1.2.3-rc.1"},
      {"v1.2.3+build.7", 0, "=1.2.3"},
      {"v2", 0, ">=2.0.0, <3.0.0"},
      {"v0", 0, ">=0.0.0, <1.0.0"},
      {"v+3", 0, ">=3.0.0, <4.0.0"},
      {"v007", 0, ">=7.0.0, <8.0.0"},
      {"v1.4", 0, ">=1.4.0, <1.5.0"},
      {"v+1.02", 0, ">=1.2.0, <1.3.0"},
      {"v1.2.x", 2, "ref:v1.2.x"},  // not a tag form; with its v no requirement either
      {"v1.x", 2, "ref:v1.x"},
      {"v", 2, "ref:v"},
      {"v+", 2, "ref:v+"},
      {"v-1", 2, "ref:v-1"},
      {"V1", 2, "ref:V1"},
      {"v1.2.3.4", 2, "ref:v1.2.3.4"},
      {">=1.0.0,<2.0.0", 0, ">=1.0.0, <2.0.0"},
      {" ~1.4 ", 0, "~1.4"},
      {"*", 0, "*"},
      {"2", 0, "^2"},
      {"main", 2, "ref:main"},
      {"  feature/x  ", 2, "ref:feature/x"},
      {"0a1b2c3d", 2, "ref:0a1b2c3d"},
      {"v18446744073709551616", 2, "ref:v18446744073709551616"},
      // The largest numbers leave no room above them for an upper bound.
      {"v18446744073709551615", 0, ">=18446744073709551615.0.0"},
      {"v1.18446744073709551615", 0, ">=1.18446744073709551615.0, <2.0.0"},
      {"v18446744073709551615.18446744073709551615", 0, ">=18446744073709551615.18446744073709551615.0"},
  };
  for (const Case& c : cases) {
    VersionConstraint parsed = parse(c.input);
    EXPECT_EQ(parsed.value.index(), c.variant) << c.input;
    EXPECT_EQ(to_string(parsed), c.shown) << c.input;
  }
  // An absent constraint means latest, just as blank text does.
  EXPECT_TRUE(std::holds_alternative<VersionConstraint::Latest>(parse_version_constraint(std::nullopt).value));
}

TEST(VersionConstraintTest, BuiltRangesMatchWhatTheyName) {
  struct Case {
    const char* input;
    const char* version;
    bool matches;
  };
  const Case cases[] = {
      {"v2", "2.0.0", true},       {"v2", "2.9.9", true},         {"v2", "3.0.0", false},
      {"v2", "1.9.9", false},      {"v1.4", "1.4.7", true},       {"v1.4", "1.5.0", false},
      {"v1.2.3", "1.2.3", true},   {"v1.2.3", "1.2.4", false},    {"1.2.3", "1.2.4", true},
      {"v1.2.3-rc.1", "1.2.3-rc.1", true}, {"v18446744073709551615", "18446744073709551615.3.0", true},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.input);
    // get_if returns null for another alternative, so ASSERT_TRUE must stop the test before the
    // requirement is read.
    const auto* semver = std::get_if<VersionConstraint::Semver>(&parsed.value);
    ASSERT_TRUE(semver) << c.input;
    EXPECT_EQ(semver::matches(semver->requirement, ver(c.version)), c.matches) << c.input << " vs " << c.version;
  }
}

TEST(VersionConstraintTest, Compatibility) {
  using C = Compatibility;
  struct Case {
    const char* recorded;
    const char* next;
    const char* version;  // nullptr: nothing resolved yet
    Compatibility expected;
  };
  // Two differing ranges are compatible only through a resolved version inside both: 1.4.0 fits
  // ^1.2 and ^1.3, while 1.2.5 is below 1.3.0 and conflicts. Latest against a range is at worst a
  // soft difference, but a ref against a range is a hard conflict.
  const Case cases[] = {
      {"main", "main", nullptr, C::compatible},
      {"main", "dev", nullptr, C::hard_conflict},
      {"main", "latest", "1.0.0", C::soft_difference},
      {"latest", "main", nullptr, C::soft_difference},
      {"main", "^1", "1.0.0", C::hard_conflict},
      {"^1", "main", "1.0.0", C::hard_conflict},
      {"latest", "", nullptr, C::compatible},
      {"^1.2", "^1.2", nullptr, C::compatible},
      {"1.2.3", "^1.2.3", nullptr, C::compatible},  // same comparators, different spelling
      {"=1.2.3", "v1.2.3", nullptr, C::compatible},
      {"^1.2", "^1.3", "1.4.0", C::compatible},
      {"^1.2", "^1.3", "1.2.5", C::hard_conflict},
      {"^1.2", "^1.3", nullptr, C::hard_conflict},
      {"^1", "latest", "1.5.0", C::compatible},
      {"^1", "latest", "2.0.0", C::soft_difference},
      {"^1", "latest", nullptr, C::soft_difference},
      {"latest", "^1", "1.5.0", C::compatible},
      {"latest", "^1", "2.0.0", C::soft_difference},
      {"latest", "^1", nullptr, C::soft_difference},
  };
  for (const Case& c : cases) {
    std::optional<semver::Version> version;
    // Null must leave the optional empty, since ver() needs real text.
    if (c.version) {
      version = ver(c.version);
    }
    EXPECT_EQ(compatibility(parse(c.recorded), parse(c.next), version), c.expected)
        << c.recorded << " then " << c.next << " at " << (c.version ? c.version : "none");
  }
}

}  // namespace
}  // namespace kivo::resolve::constraint
