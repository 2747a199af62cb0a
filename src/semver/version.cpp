/*
 * Reads version text into Version values, writes them back as text and puts them in order.
 * parse_version cuts the text into core, pre-release and build pieces, which go to parse_number,
 * parse_prerelease and parse_build; the first failure ends the parse. Ordering is built in layers:
 * single identifiers, then pre-release lists, then compare_precedence, with operator<=> adding
 * build metadata as a last tie-break. The functions share no state, and the pieces stay views into
 * the caller's text until they are copied into the result.
 */
#include "semver/version.hpp"

#include <fmt/format.h>

#include "semver/syntax.hpp"

namespace kivo::semver {
namespace {

using syntax::is_digit;
using syntax::parse_failure;

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes and "01" fails, since the leading zero check needs more than one character.
Result<std::uint64_t> parse_number(std::string_view part, const char* what) {
  if (part.empty()) {
    return parse_failure(fmt::format("empty {} version number", what));
  }
  if (part.size() > 1 && part[0] == '0') {
    return parse_failure(fmt::format("invalid leading zero in {} version number", what));
  }
  std::uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c)) {
      return parse_failure(fmt::format("unexpected character '{}' in {} version number", c, what));
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Testing before multiplying keeps the sum from wrapping. With value 1844674407370955161 the
    // bound for digit 5 is that same number, so UINT64_MAX itself is accepted; for digit 6 the
    // bound is one lower and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return parse_failure(fmt::format("value of {} version number exceeds the maximum", what));
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits `text` at '.' and checks each identifier's characters.
Result<std::vector<std::string_view>> split_identifiers(std::string_view text, const char* what) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty text, a leading or trailing dot and "a..b" all end here; after a trailing dot `start`
    // equals the text's size, which substr still accepts.
    if (part.empty()) {
      return parse_failure(fmt::format("empty identifier segment in {}", what));
    }
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return parse_failure(fmt::format("unexpected character '{}' in {}", c, what));
      }
    }
    parts.push_back(part);
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return parts;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return !text.empty();
}

std::strong_ordering compare_identifier(const Identifier& a, const Identifier& b) {
  if (a.numeric && b.numeric) {
    // No leading zeros, so the longer text is the larger number.
    if (a.text.size() != b.text.size()) {
      return a.text.size() <=> b.text.size();
    }
    // At equal length, digit text sorts as its numbers do, so identifiers too large for 64 bits
    // still compare by value.
    return a.text.compare(b.text) <=> 0;
  }
  if (a.numeric != b.numeric) {
    return a.numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.text.compare(b.text) <=> 0;
}

}  // namespace

std::strong_ordering compare_prerelease(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  // A release outranks any of its pre-releases.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) {
      return std::strong_ordering::equal;
    }
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) {
      return c;
    }
  }
  // The shared identifiers are all equal here, so the longer list ranks higher: alpha comes before
  // alpha.1.
  return a.size() <=> b.size();
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) {
    return c;
  }
  if (auto c = a.minor <=> b.minor; c != 0) {
    return c;
  }
  if (auto c = a.patch <=> b.patch; c != 0) {
    return c;
  }
  return compare_prerelease(a.pre, b.pre);
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = compare_precedence(*this, other); c != 0) {
    return c;
  }
  for (std::size_t i = 0; i < build.size() && i < other.build.size(); ++i) {
    // Build parts compare as plain text, digits included, so "10" sorts before "9".
    if (auto c = build[i].compare(other.build[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return build.size() <=> other.build.size();
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) {
    return parse_failure("empty string, expected a semver version");
  }
  std::string_view core = text;
  std::string_view pre_text;
  std::string_view build_text;
  bool has_pre = false;
  bool has_build = false;
  // The '+' has to be cut off first because build metadata may hold '-': in "1.0.0+a-b" the dash
  // belongs to the build. In what remains the first '-' starts the pre-release, so "1.0.0-a-b"
  // gives "a-b".
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build_text = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre_text = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }

  Version version;
  const char* names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    // The missing number is the one after the current field: "1.2" fails at i = 1 and names patch.
    if (i < 2 && dot == std::string_view::npos) {
      return parse_failure(fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
    }
    if (i == 2 && dot != std::string_view::npos) {
      return parse_failure("unexpected character '.' after patch version number");
    }
    std::string_view part = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    KIVO_TRY(*fields[i], parse_number(part, names[i]));
    // In the last round `dot` is npos, so this wraps to 0, but the loop ends before `start` is
    // read again.
    start = dot + 1;
  }

  // The flag decides, not the text: "1.0.0-" has an empty pre_text and must fail in
  // parse_prerelease rather than pass as a release.
  if (has_pre) {
    KIVO_TRY(version.pre, parse_prerelease(pre_text));
  }
  if (has_build) {
    KIVO_TRY(version.build, parse_build(build_text));
  }
  return version;
}

Result<std::vector<Identifier>> parse_prerelease(std::string_view text) {
  KIVO_TRY(auto parts, split_identifiers(text, "pre-release identifier"));
  std::vector<Identifier> identifiers;
  for (std::string_view part : parts) {
    bool numeric = all_digits(part);
    // Only all-digit identifiers are held to this: "01" fails, "0" and "01a" pass.
    // compare_identifier relies on it when it ranks numbers by length.
    if (numeric && part.size() > 1 && part[0] == '0') {
      return parse_failure("invalid leading zero in pre-release identifier");
    }
    identifiers.push_back(Identifier{std::string(part), numeric});
  }
  return identifiers;
}

Result<std::vector<std::string>> parse_build(std::string_view text) {
  KIVO_TRY(auto parts, split_identifiers(text, "build metadata"));
  return std::vector<std::string>(parts.begin(), parts.end());
}

std::string to_string(const Version& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  for (std::size_t i = 0; i < version.pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += version.pre[i].text;
  }
  for (std::size_t i = 0; i < version.build.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += version.build[i];
  }
  return out;
}

}  // namespace kivo::semver

namespace kivo::semver {

// Errors of other kinds fall back to their general message.
std::string error_text(const AppError& error) {
  if (const auto* invalid = error.get_if<AppError::InvalidRequest>()) {
    return invalid->message;
  }
  return error.message();
}

}  // namespace kivo::semver
