#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "semver/version.hpp"

namespace kivo::semver {

// `wildcard` is a bare version with a '*', 'x' or 'X' in place of its minor
// or patch number ("1.*", "1.2.x"); a bare version without one is `caret`.
enum class Op : std::uint8_t { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };

// One comparator of a requirement. Missing numbers are wildcards; `pre` is
// only ever set together with `patch`.
struct Comparator {
  Op op = Op::caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::vector<Identifier> pre;

  bool operator==(const Comparator&) const = default;
};

// Comparators that must all match; none means any release ("*").
struct VersionReq {
  std::vector<Comparator> comparators;

  bool operator==(const VersionReq&) const = default;
};

// ">=1.2.0, <2.0.0", "^1.2.3", "~1.2", "=1.2.3-rc.1", "1.*", "*". Comparators
// are separated by ',' with optional spaces; a bare version means '^'.
// Build metadata is accepted and dropped. Errors are `AppError::InvalidRequest`
// carrying the parser's message (`semver::error_text`).
Result<VersionReq> parse_requirement(std::string_view text);

// A pre-release version matches only when some comparator names a
// pre-release of the same major.minor.patch.
bool matches(const VersionReq& requirement, const Version& version);

// The standard form: comparators joined with ", ", "*" when there are none.
std::string to_string(const VersionReq& requirement);
std::string to_string(const Comparator& comparator);

}  // namespace kivo::semver
