#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"

namespace kivo::semver {

// One dot-separated pre-release identifier: numeric (no leading zeros) or
// alphanumeric. Numeric ones compare by value and sort before the others.
struct Identifier {
  std::string text;
  bool numeric = false;

  bool operator==(const Identifier&) const = default;
};

// A semantic version: MAJOR.MINOR.PATCH[-PRE][+BUILD], parsed strictly.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre;
  std::vector<std::string> build;

  bool is_prerelease() const { return !pre.empty(); }

  // Equality includes the build metadata: 1.0.0+a and 1.0.0+b differ.
  bool operator==(const Version&) const = default;
  // A total order consistent with ==: precedence, then build metadata.
  std::strong_ordering operator<=>(const Version& other) const;
};

// The SemVer precedence, which ignores build metadata.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Pre-release identifiers alone; no identifiers (a release) ranks above any.
std::strong_ordering compare_prerelease(const std::vector<Identifier>& a, const std::vector<Identifier>& b);

// The dot-separated parts after '-' or '+', without that sign.
Result<std::vector<Identifier>> parse_prerelease(std::string_view text);
Result<std::vector<std::string>> parse_build(std::string_view text);

// Parse error texts name what was wrong; no surrounding white space is allowed.
Result<Version> parse_version(std::string_view text);

// "1.2.3-rc.1+build.5".
std::string to_string(const Version& version);

}  // namespace kivo::semver

namespace kivo::semver {

// The parser's own message inside a parse failure of this module.
std::string error_text(const AppError& error);

}  // namespace kivo::semver
