/*
 * Checks how a package's engine requirements are parsed and compared with the running versions of
 * two engines. The kivo version comes from the options or else from the build itself, the halvoran
 * version from the options or else from an environment variable. One function lists what is unmet,
 * one turns that into an error for a consumer package, and one only checks that the texts parse.
 * The tests set the variable for their own scope, so the caller's environment plays no part.
 */
#include "resolve/requirements/engine_requirements.hpp"

#include <gtest/gtest.h>

#include "version.hpp"

#include "support/scoped_env.hpp"

namespace kivo::resolve::requirements {
namespace {

// A text that does not parse marks the test as failed and gives a default version, so the caller
// can go on.
semver::Version ver(const char* text) {
  Result<semver::Version> parsed = semver::parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : semver::Version{};
}

// The name `tools` turns up again in the expected messages.
config::PackageInfo package(std::optional<std::string> kivo, std::optional<std::string> halvoran) {
  return config::PackageInfo{"tools", "1.0.0", std::nullopt, std::move(kivo), std::move(halvoran)};
}

// What a check gives, in one text: the error's message, or the formatted
// unmet entries joined by " | " ("" when everything is met).
std::string outcome(const EngineResult<std::vector<UnsatisfiedRequirement>>& result) {
  if (!result) {
    return "error: " + result.error().message();
  }
  std::string out;
  for (const std::string& line : format_requirement(*result)) {
    out += (out.empty() ? "" : " | ") + line;
  }
  return out;
}

TEST(EngineRequirementsTest, ChecksBothEnginesAgainstTheirRunningVersions) {
  struct Case {
    const char* label;
    std::optional<std::string> kivo;
    std::optional<std::string> halvoran;
    std::optional<std::string> halvoran_env;  // none: unset
    std::optional<const char*> running_kivo;
    bool ignore_kivo = false;
    bool ignore_halvoran = false;
    std::string expected;
  };
  // 0xff is not valid UTF-8. The message shows it as the replacement character U+FFFD, the bytes
  // EF BF BD.
  const std::string not_utf8 = "1.\xff";
  // Rows without a running kivo version use the build's own, so they hold for releases from 0.16.0
  // up to but not including 1.0.0. In that range `0.16` is met, while `1` is still ahead and
  // `^0.15`, which ends before 0.16.0, is behind. A release outside it needs new rows.
  const Case cases[] = {
      {"bare minor is at least", "0.16", {}, {}, {}, false, false, ""},
      {"bare means at least, not caret", "0.16", {}, {}, "1.0.0", false, false, ""},
      {"bare major", "1", {}, {}, {}, false, false,
       "requires-kivo `1` (running " KIVO_VERSION_TEXT "; use a kivo version matching `1`)"},
      {"caret unmet", "^0.15", {}, {}, {}, false, false,
       "requires-kivo `^0.15` (running " KIVO_VERSION_TEXT "; use a kivo version matching `^0.15`)"},
      {"blanks trimmed for parsing, kept when reported", "  ^0.15 ", {}, {}, {}, false, false,
       "requires-kivo `  ^0.15 ` (running " KIVO_VERSION_TEXT "; use a kivo version matching `  ^0.15 `)"},
      {"a leading v is no bare version", " v0.16", {}, {}, {}, false, false,
       "error: invalid kivo version requirement `v0.16` in package `tools`: "},
      {"four parts are no bare version", "0.16.0.1", {}, {}, {}, false, false,
       "error: invalid kivo version requirement `0.16.0.1` in package `tools`: "},
      {"the running option replaces the own release", ">=0.17", {}, {}, "0.17.2", false, false, ""},
      {"halvoran met", {}, ">=1.2", "1.2.0", {}, false, false, ""},
      {"halvoran unmet", {}, "2", "1.2.0", {}, false, false,
       "requires-halvoran `2` (running 1.2.0; use a halvoran version matching `2`)"},
      {"halvoran unset: not even parsed", {}, "not a requirement", {}, {}, false, false, ""},
      {"halvoran not a full version", {}, ">=1", "1.2", {}, false, false,
       "error: invalid running halvoran version `1.2`: "},
      {"halvoran not UTF-8", {}, ">=1", not_utf8, {}, false, false,
       "error: invalid running halvoran version `1.\xEF\xBF\xBD`: value is not valid Unicode"},
      {"a broken variable matters only with a requirement", "0.16", {}, "1.2", {}, false, false, ""},
      {"the kivo error comes first", "v1", "also bad", "1.0.0", {}, false, false,
       "error: invalid kivo version requirement `v1` in package `tools`: "},
      {"both unmet, kivo first", "^0.15", "2", "1.0.0", {}, false, false,
       "requires-kivo `^0.15` (running " KIVO_VERSION_TEXT "; use a kivo version matching `^0.15`) | "
       "requires-halvoran `2` (running 1.0.0; use a halvoran version matching `2`)"},
      {"both ignored, even invalid texts", "v0.16", "bad", "1.2", {}, true, true, ""},
      {"kivo ignored", "^0.15", "2", "1.0.0", {}, true, false,
       "requires-halvoran `2` (running 1.0.0; use a halvoran version matching `2`)"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so no row sees the value of another.
    test::ScopedEnv env("HALVORAN_VERSION", c.halvoran_env);
    ResolveOptions options;
    if (c.running_kivo) {
      // With 1.0.0 given, `0.16` is still met because it means >=0.16.0; read as a caret it would
      // end before 0.17.0.
      options.running_kivo_version = ver(*c.running_kivo);
    }
    options.ignore_requires_kivo = c.ignore_kivo;
    options.ignore_requires_halvoran = c.ignore_halvoran;
    std::string got = outcome(check_engine_requirements(package(c.kivo, c.halvoran), options));
    // An expected error that ends in `: ` is only a beginning, and the size check demands that
    // something follows. The row with the invalid Unicode value ends in fixed words and is
    // compared in full.
    if (c.expected.starts_with("error: ") && c.expected.ends_with(": ")) {
      // The library's own text follows.
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << c.label << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.label;
    }
  }
}

TEST(EngineRequirementsTest, TheHalvoranOptionReplacesTheVariable) {
  // `garbage` is no version and would give an error if it were read, so a result without one shows
  // that the option wins.
  test::ScopedEnv env("HALVORAN_VERSION", "garbage");
  ResolveOptions options;
  options.running_halvoran_version = ver("3.0.0");
  auto unmet = check_engine_requirements(package(std::nullopt, "^2"), options);
  ASSERT_TRUE(unmet) << unmet.error().message();
  ASSERT_EQ(unmet->size(), 1u);
  // The entry holds the requirement as written, the engine's name and the version it was compared
  // with.
  EXPECT_EQ((*unmet)[0], (UnsatisfiedRequirement{"^2", "halvoran", ver("3.0.0")}));
}

TEST(EngineRequirementsTest, ConsumerNamesEveryUnmetEngine) {
  test::ScopedEnv env("HALVORAN_VERSION", "1.0.0");
  ResolveOptions options;
  // Here unmet requirements are themselves the error, whereas check_engine_requirements returns
  // them as a list. Both engines go into one message.
  Result<void, ResolutionError> both = check_consumer_requirements(package("^0.15", ">=2.0.0"), options);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(),
            "source `tools` is incompatible with the running engine: consumer package requires kivo `^0.15` "
            "(running " KIVO_VERSION_TEXT ") and halvoran `>=2.0.0` (running 1.0.0)");
  EXPECT_TRUE(check_consumer_requirements(package("0.16", ">=1.0.0"), options));
}

TEST(EngineRequirementsTest, ValidationIgnoresFlagsAndRunningVersions) {
  test::ScopedEnv env("HALVORAN_VERSION", std::nullopt);
  // The variable is unset here, and validation passes because it compares nothing with a running
  // version.
  EXPECT_TRUE(validate_requirements(package("0.16", "^1.2")));
  EXPECT_TRUE(validate_requirements(package(std::nullopt, std::nullopt)));
  // `^0.15` parses and so passes here, although the tests above show it unmet. The error is about
  // the second text, shown without its blanks.
  Result<void, ResolutionError> bad = validate_requirements(package("^0.15", " nope "));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid halvoran version requirement `nope` in package `tools`: "))
      << bad.error().message();
}

TEST(EngineRequirementsTest, BareVersionsBecomeAtLeastRequirements) {
  // Missing parts of a bare version are filled with zeros, so `1` becomes >=1.0.0. A text with an
  // operator, such as `~1.2`, keeps its own meaning.
  for (const auto& [text, shown] : {std::pair{"1", ">=1.0.0"}, std::pair{" 0.16 ", ">=0.16.0"},
                                    std::pair{"0.16.2", ">=0.16.2"}, std::pair{"~1.2", "~1.2"}}) {
    auto parsed = parse_requirement("p", "kivo", text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(semver::to_string(*parsed), shown);
  }
  EXPECT_FALSE(parse_requirement("p", "kivo", "1..2"));
  // An empty text is an error and does not mean that any version will do.
  EXPECT_FALSE(parse_requirement("p", "kivo", ""));
}

}  // namespace
}  // namespace kivo::resolve::requirements
