/*
 * Checks the tolerant version reader and the minimum-version check. parse_loose_version reduces a
 * text to three numbers or to nothing; check_min_version gives no diagnostic when the running
 * version is high enough, an error when it is too low, and a warning when either text cannot be
 * read. Requirements are computed from the current version, so raising it leaves the cases valid.
 * The last test ties the upgrade command in the error to the README.
 */
#include "config/engine_version.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The requirement is quoted as written, so a leading v shows up in the message.
std::string upgrade_error(const std::string& requirement) {
  return "this project requires kivo >= " + requirement + " but the installed binary is " +
         std::string(k_kivo_version) + "; upgrade with: " + std::string(k_upgrade_command);
}

std::string version_text(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TEST(MinVersionCheckTest, OutcomesAgainstTheRunningVersion) {
  // The project version, whatever it is now: the cases are made from it.
  std::optional<LooseVersion> running = parse_loose_version(k_kivo_version);
  ASSERT_TRUE(running) << k_kivo_version;
  const std::string current(k_kivo_version);
  EXPECT_FALSE(check_min_version(k_kivo_version, std::nullopt));
  // The minimum is inclusive, so the running version satisfies itself. An added v or beta suffix
  // is ignored in the comparison.
  std::vector<std::string> met = {current, "v" + current, current + "-beta.1", "0.0.0"};
  // The numbers are unsigned: taking 1 from a patch of 0 would wrap to a huge value and turn this
  // into a requirement that is not met.
  if (running->patch > 0) {
    met.push_back(version_text(running->major, running->minor, running->patch - 1));
  }
  for (const std::string& requirement : met) {
    EXPECT_FALSE(check_min_version(k_kivo_version, requirement)) << requirement;
  }
  // Raises one position at a time and sets the lower ones to 0. From 1.4.2 that gives 1.4.3, 1.5.0
  // and 2.0.0, which shows that a smaller patch does not make up for a larger minor.
  std::vector<std::string> newer = {version_text(running->major, running->minor, running->patch + 1),
                                    version_text(running->major, running->minor + 1, 0),
                                    version_text(running->major + 1, 0, 0),
                                    "v" + version_text(running->major, running->minor + 1, 0)};
  for (const std::string& requirement : newer) {
    std::optional<Diagnostic> diagnostic = check_min_version(k_kivo_version, requirement);
    ASSERT_TRUE(diagnostic) << requirement;
    EXPECT_EQ(*diagnostic, (Diagnostic{upgrade_error(requirement), std::nullopt, "compat-version",
                                       DiagnosticLevel::Error, DiagnosticCategory::Compatibility}));
  }
  // An unreadable requirement only warns. The last text has the right shape but its first number
  // does not fit in 64 bits.
  for (const char* unreadable : {"1.0", "V1.0.0", " 0.1.0", "1.2.3+build", "", "99999999999999999999.0.0"}) {
    std::optional<Diagnostic> diagnostic = check_min_version(k_kivo_version, std::string(unreadable));
    ASSERT_TRUE(diagnostic) << unreadable;
    EXPECT_EQ(*diagnostic, (Diagnostic{"could not compare kivo version `" + current + "` against requirement `" +
                                           std::string(unreadable) + "`; proceeding with defaults",
                                       std::nullopt, "compat-version-parse", DiagnosticLevel::Warning,
                                       DiagnosticCategory::Compatibility}));
  }
  // An unreadable running version warns too, naming both texts.
  std::optional<Diagnostic> odd = check_min_version("dev", std::string("0.1.0"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->message, "could not compare kivo version `dev` against requirement `0.1.0`; proceeding with defaults");
}

// The newlines around the command require it to stand on a line of its own below the heading.
TEST(MinVersionCheckTest, UpgradeCommandIsTheReadmesInstallCommand) {
  std::ifstream readme(std::filesystem::path(KIVO_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(readme);
  std::stringstream text;
  text << readme.rdbuf();
  // If the heading is gone, find returns npos and substr throws, which also fails the test.
  std::string installing = text.str().substr(text.str().find("## Installing"));
  EXPECT_NE(installing.find("\n" + std::string(k_upgrade_command) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace kivo::config
