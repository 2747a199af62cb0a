/*
 * Parses a comma-separated version requirement into comparators, tests versions against them and
 * writes them back as text. The parsing helpers shorten a shared string view from its front, so
 * the text still left is the parser's whole position and the order of the calls is the grammar. A
 * version has to satisfy every comparator, and a pre-release version must also be named by one of
 * them. An empty comparator list stands for "*".
 */
#include "semver/requirement.hpp"

#include <fmt/format.h>

#include "semver/syntax.hpp"

namespace kivo::semver {
namespace {

using syntax::is_digit;
using syntax::parse_failure;

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

bool is_requirement_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

enum class Position : std::uint8_t { major, minor, patch, pre, build };

const char* position_name(Position position) {
  switch (position) {
    case Position::major:
      return "major version number";
    case Position::minor:
      return "minor version number";
    case Position::patch:
      return "patch version number";
    case Position::pre:
      return "pre-release identifier";
    case Position::build:
      return "build metadata";
  }
  return "version";
}

// The first code point of `text`, whole, so a message never splits one.
std::string_view first_char(std::string_view text) {
  auto lead = static_cast<unsigned char>(text.front());
  // The UTF-8 lead byte gives the length: 0xC3 means 2 bytes and 0xE2 means 3. A stray
  // continuation byte counts as 1, and the clamp below covers a sequence cut short. The text must
  // not be empty, since its front is read.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(0, std::min(length, text.size()));
}

void skip_spaces(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
}

bool take(std::string_view& text, char c) {
  if (!text.empty() && text.front() == c) {
    text.remove_prefix(1);
    return true;
  }
  return false;
}

bool take_wildcard(std::string_view& text) {
  if (!text.empty() && is_wildcard(text.front())) {
    text.remove_prefix(1);
    return true;
  }
  return false;
}

// The text is shortened only on success; after a failure it still starts at the number.
Result<std::uint64_t> take_number(std::string_view& text, Position position) {
  std::size_t length = 0;
  std::uint64_t value = 0;
  while (length < text.size() && is_digit(text[length])) {
    // A lone "0" passes, but in "01" the second digit arrives while the value is still 0 and is
    // refused.
    if (length > 0 && value == 0) {
      return parse_failure(fmt::format("invalid leading zero in {}", position_name(position)));
    }
    auto digit = static_cast<std::uint64_t>(text[length] - '0');
    // Checks before multiplying, so nothing wraps. With 1844674407370955161 read so far, a next
    // digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
    // 1844674407370955160 and fails.
    if (value > (UINT64_MAX - digit) / 10) {
      return parse_failure(fmt::format("value of {} exceeds u64::MAX", position_name(position)));
    }
    value = value * 10 + digit;
    ++length;
  }
  if (length == 0) {
    if (text.empty()) {
      return parse_failure(fmt::format("unexpected end of input while parsing {}", position_name(position)));
    }
    return parse_failure(
        fmt::format("unexpected character '{}' while parsing {}", first_char(text), position_name(position)));
  }
  text.remove_prefix(length);
  return value;
}

// The run may be empty or have misplaced dots; judging that is left to the parser it is handed to.
// A '+' ends the run, which lets build metadata follow a pre-release.
std::string_view take_identifiers(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_requirement_char(text[length])) {
    ++length;
  }
  std::string_view run = text.substr(0, length);
  text.remove_prefix(length);
  return run;
}

Op take_op(std::string_view& text) {
  if (take(text, '=')) {
    return Op::exact;
  }
  if (take(text, '>')) {
    return take(text, '=') ? Op::greater_eq : Op::greater;
  }
  if (take(text, '<')) {
    return take(text, '=') ? Op::less_eq : Op::less;
  }
  if (take(text, '~')) {
    return Op::tilde;
  }
  // The result is ignored because a missing operator also means caret: "1.2" and "^1.2" parse
  // alike.
  take(text, '^');
  return Op::caret;
}

// Keeps the last part that was begun, for the missing-comma message: "1.2 3" reports "expected
// comma after minor version number, found '3'".
struct Parsed {
  Comparator comparator;
  Position last = Position::major;
};

Result<Parsed> take_comparator(std::string_view& text) {
  Parsed parsed;
  Comparator& c = parsed.comparator;
  c.op = take_op(text);
  skip_spaces(text);
  KIVO_TRY(c.major, take_number(text, Position::major));

  bool has_wildcard = false;
  if (take(text, '.')) {
    parsed.last = Position::minor;
    if (take_wildcard(text)) {
      has_wildcard = true;
      // A wildcard turns only a bare (caret) comparator into a wildcard one;
      // "=1.*" stays an exact comparator on the major number.
      if (c.op == Op::caret) {
        c.op = Op::wildcard;
      }
    } else {
      KIVO_TRY(c.minor, take_number(text, Position::minor));
    }
  }
  // Without a first dot this test sees the same text and fails too, so a patch cannot appear
  // without a minor part. After a minor wildcard only another wildcard may follow: "1.*.*" parses,
  // "1.*.3" is an error.
  if (take(text, '.')) {
    parsed.last = Position::patch;
    if (take_wildcard(text)) {
      has_wildcard = true;
      if (c.op == Op::caret) {
        c.op = Op::wildcard;
      }
    } else if (has_wildcard) {
      return parse_failure("unexpected character after wildcard in version req");
    } else {
      KIVO_TRY(c.patch, take_number(text, Position::patch));
    }
  }
  // Needs a numeric patch. In "1.2-beta" the '-' is left unread, and the caller then reports a
  // missing comma.
  if (c.patch && take(text, '-')) {
    parsed.last = Position::pre;
    KIVO_TRY(c.pre, parse_prerelease(take_identifiers(text)));
  }
  if (c.patch && take(text, '+')) {
    parsed.last = Position::build;
    KIVO_TRY(auto build, parse_build(take_identifiers(text)));
    static_cast<void>(build);  // accepted for its syntax, not kept
  }
  skip_spaces(text);
  return parsed;
}

// `text` starts with a wildcard that stands alone as one comparator.
bool is_lone_wildcard(std::string_view text) {
  if (!take_wildcard(text)) {
    return false;
  }
  skip_spaces(text);
  return text.empty() || text.front() == ',';
}

bool prerelease_less(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  return compare_prerelease(a, b) < 0;
}

// Parts that are not given accept any number, but the pre-release must be equal: "=1.2" matches
// 1.2.9 and not 1.2.9-rc.
bool matches_exact(const Comparator& c, const Version& v) {
  if (v.major != c.major) {
    return false;
  }
  if (c.minor && v.minor != *c.minor) {
    return false;
  }
  if (c.patch && v.patch != *c.patch) {
    return false;
  }
  return v.pre == c.pre;
}

bool matches_greater(const Comparator& c, const Version& v) {
  if (v.major != c.major) {
    return v.major > c.major;
  }
  // Equal so far with nothing more to compare means not greater: ">1" refuses 1.9.0 and accepts
  // 2.0.0.
  if (!c.minor) {
    return false;
  }
  if (v.minor != *c.minor) {
    return v.minor > *c.minor;
  }
  if (!c.patch) {
    return false;
  }
  if (v.patch != *c.patch) {
    return v.patch > *c.patch;
  }
  return prerelease_less(c.pre, v.pre);
}

bool matches_less(const Comparator& c, const Version& v) {
  if (v.major != c.major) {
    return v.major < c.major;
  }
  // Likewise "<1.2" refuses all of 1.2.x and accepts 1.1.9.
  if (!c.minor) {
    return false;
  }
  if (v.minor != *c.minor) {
    return v.minor < *c.minor;
  }
  if (!c.patch) {
    return false;
  }
  if (v.patch != *c.patch) {
    return v.patch < *c.patch;
  }
  return prerelease_less(v.pre, c.pre);
}

// Fixes the major and any given minor, and lets the patch grow: "~1.2.3" accepts 1.2.5 but neither
// 1.2.2 nor 1.3.0.
bool matches_tilde(const Comparator& c, const Version& v) {
  if (v.major != c.major) {
    return false;
  }
  if (c.minor && v.minor != *c.minor) {
    return false;
  }
  if (c.patch && v.patch != *c.patch) {
    return v.patch > *c.patch;
  }
  return !prerelease_less(v.pre, c.pre);
}

// The leftmost non-zero part has to stay fixed: "^1.2.3" accepts 1.9.0, "^0.2.3" accepts 0.2.9 but
// not 0.3.0, and "^0.0.3" accepts no other patch.
bool matches_caret(const Comparator& c, const Version& v) {
  if (v.major != c.major) {
    return false;
  }
  if (!c.minor) {
    return true;
  }
  std::uint64_t minor = *c.minor;
  if (!c.patch) {
    // With no patch given, "^1.2" accepts 1.2 and later minors, while "^0.2" accepts only 0.2.x.
    return c.major > 0 ? v.minor >= minor : v.minor == minor;
  }
  std::uint64_t patch = *c.patch;
  if (c.major > 0) {
    if (v.minor != minor) {
      return v.minor > minor;
    }
    if (v.patch != patch) {
      return v.patch > patch;
    }
  } else if (minor > 0) {
    if (v.minor != minor) {
      return false;
    }
    if (v.patch != patch) {
      return v.patch > patch;
    }
  } else if (v.minor != minor || v.patch != patch) {
    return false;
  }
  // Reached only when all three numbers are equal, so the pre-release decides.
  return !prerelease_less(v.pre, c.pre);
}

bool matches_comparator(const Comparator& c, const Version& v) {
  switch (c.op) {
    case Op::exact:
    case Op::wildcard:
      return matches_exact(c, v);
    case Op::greater:
      return matches_greater(c, v);
    case Op::greater_eq:
      // Both tests are needed for partial versions: for ">=1.2", the exact test accepts 1.2.x and
      // the greater test accepts 1.3.0.
      return matches_exact(c, v) || matches_greater(c, v);
    case Op::less:
      return matches_less(c, v);
    case Op::less_eq:
      return matches_exact(c, v) || matches_less(c, v);
    case Op::tilde:
      return matches_tilde(c, v);
    case Op::caret:
      return matches_caret(c, v);
  }
  return false;
}

bool names_prerelease_of(const Comparator& c, const Version& v) {
  return !c.pre.empty() && c.major == v.major && c.minor == v.minor && c.patch == v.patch;
}

const char* op_text(Op op) {
  switch (op) {
    case Op::exact:
      return "=";
    case Op::greater:
      return ">";
    case Op::greater_eq:
      return ">=";
    case Op::less:
      return "<";
    case Op::less_eq:
      return "<=";
    case Op::tilde:
      return "~";
    case Op::caret:
      return "^";
    case Op::wildcard:
      return "";
  }
  return "";
}

}  // namespace

Result<VersionReq> parse_requirement(std::string_view text) {
  skip_spaces(text);
  // Tries the wildcard on a copy, so that the text is untouched when an ordinary comparator
  // follows.
  if (std::string_view rest = text; take_wildcard(rest)) {
    skip_spaces(rest);
    if (rest.empty()) {
      return VersionReq{};
    }
    if (rest.front() == ',') {
      return parse_failure("wildcard req (*) must be the only comparator in the version req");
    }
    return parse_failure("unexpected character after wildcard in version req");
  }

  VersionReq requirement;
  while (true) {
    // Kept because a failed parse may already have consumed part of the text. For "1, *" the
    // number parser fails at '*', and looking again from the start gives the clearer wildcard
    // message.
    std::string_view start = text;
    auto parsed = take_comparator(text);
    if (!parsed) {
      if (is_lone_wildcard(start)) {
        return parse_failure("wildcard req (*) must be the only comparator in the version req");
      }
      return std::move(parsed).error();
    }
    requirement.comparators.push_back(std::move(parsed->comparator));
    if (text.empty()) {
      return requirement;
    }
    if (!take(text, ',')) {
      return parse_failure(
          fmt::format("expected comma after {}, found '{}'", position_name(parsed->last), first_char(text)));
    }
    // The loop always expects another comparator after a comma, so "1," fails with an unexpected
    // end of input.
    skip_spaces(text);
  }
}

bool matches(const VersionReq& requirement, const Version& version) {
  for (const Comparator& c : requirement.comparators) {
    if (!matches_comparator(c, version)) {
      return false;
    }
  }
  if (version.pre.empty()) {
    return true;
  }
  // Keeps pre-releases out unless asked for: ">=1.2.3-alpha" accepts 1.2.3-beta but not
  // 1.2.4-beta, although the latter is greater. An empty requirement has no comparator to name
  // one, so "*" refuses every pre-release.
  for (const Comparator& c : requirement.comparators) {
    if (names_prerelease_of(c, version)) {
      return true;
    }
  }
  return false;
}

// Writes the parsed form, not the original spelling: "1.2" comes out as "^1.2", "1.*.*" as "1.*"
// and "=1.*" as "=1".
std::string to_string(const Comparator& c) {
  std::string out = fmt::format("{}{}", op_text(c.op), c.major);
  if (c.minor) {
    out += fmt::format(".{}", *c.minor);
    if (c.patch) {
      out += fmt::format(".{}", *c.patch);
      for (std::size_t i = 0; i < c.pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += c.pre[i].text;
      }
    } else if (c.op == Op::wildcard) {
      out += ".*";
    }
  } else if (c.op == Op::wildcard) {
    out += ".*";
  }
  return out;
}

std::string to_string(const VersionReq& requirement) {
  // Parsing "*" gives this empty list, so the text form reads back as the same requirement.
  if (requirement.comparators.empty()) {
    return "*";
  }
  std::string out;
  for (std::size_t i = 0; i < requirement.comparators.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += to_string(requirement.comparators[i]);
  }
  return out;
}

}  // namespace kivo::semver
