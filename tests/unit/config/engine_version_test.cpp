#include "config/engine_version.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivo::config {
namespace {

TEST(LooseVersionTest, WhatParses) {
  struct Case {
    const char* text;
    std::optional<LooseVersion> version;
  };
  const Case cases[] = {
      {"0.16.0", LooseVersion{0, 16, 0}},
      {"v0.16.0", LooseVersion{0, 16, 0}},
      {"vv1.2.3", LooseVersion{1, 2, 3}},
      {"0.16.0-beta.1", LooseVersion{0, 16, 0}},
      {"1.2.3.4", LooseVersion{1, 2, 3}},
      {"1.2.3-", LooseVersion{1, 2, 3}},
      {"+0.+16.+0", LooseVersion{0, 16, 0}},
      {"007.08.09", LooseVersion{7, 8, 9}},
      {"18446744073709551615.0.0", LooseVersion{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.0", std::nullopt},
      {"1", std::nullopt},
      {"V1.0.0", std::nullopt},
      {" 1.0.0", std::nullopt},
      {"1.0.0 ", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {"1.2.", std::nullopt},
      {"1..3", std::nullopt},
      {"++1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.x.3", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_loose_version(c.text), c.version) << '"' << c.text << '"';
  }
}

std::string upgrade_error(const std::string& requirement) {
  return "this project requires kivo >= " + requirement +
         " but the installed binary is 0.16.0; upgrade with: " + std::string(UPGRADE_COMMAND);
}

TEST(MinVersionCheckTest, OutcomesAgainstTheRunningVersion) {
  ASSERT_EQ(KIVO_VERSION, "0.16.0");
  EXPECT_FALSE(check_min_version(KIVO_VERSION, std::nullopt));
  for (const char* met : {"0.16.0", "v0.16.0", "0.16.0-beta.1", "0.15.9", "0.9.99", "0.0.0"}) {
    EXPECT_FALSE(check_min_version(KIVO_VERSION, std::string(met))) << met;
  }
  for (const char* newer : {"0.16.1", "0.17.0", "1.0.0", "v0.17.0"}) {
    std::optional<Diagnostic> diagnostic = check_min_version(KIVO_VERSION, std::string(newer));
    ASSERT_TRUE(diagnostic) << newer;
    EXPECT_EQ(*diagnostic, (Diagnostic{upgrade_error(newer), std::nullopt, "compat-version", DiagnosticLevel::Error,
                                       DiagnosticCategory::Compatibility}));
  }
  for (const char* unreadable : {"1.0", "V1.0.0", " 0.1.0", "1.2.3+build", "", "99999999999999999999.0.0"}) {
    std::optional<Diagnostic> diagnostic = check_min_version(KIVO_VERSION, std::string(unreadable));
    ASSERT_TRUE(diagnostic) << unreadable;
    EXPECT_EQ(*diagnostic, (Diagnostic{"could not compare kivo version `0.16.0` against requirement `" +
                                           std::string(unreadable) + "`; proceeding with defaults",
                                       std::nullopt, "compat-version-parse", DiagnosticLevel::Warning,
                                       DiagnosticCategory::Compatibility}));
  }
  // An unreadable running version warns too, naming both texts.
  std::optional<Diagnostic> odd = check_min_version("dev", std::string("0.1.0"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->message, "could not compare kivo version `dev` against requirement `0.1.0`; proceeding with defaults");
}

TEST(MinVersionCheckTest, UpgradeCommandIsTheReadmesInstallCommand) {
  std::ifstream readme(std::filesystem::path(KIVO_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(readme);
  std::stringstream text;
  text << readme.rdbuf();
  std::string installing = text.str().substr(text.str().find("## Installing"));
  EXPECT_NE(installing.find("\n" + std::string(UPGRADE_COMMAND) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace kivo::config
