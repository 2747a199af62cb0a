/*
 * Turns the version text of a dependency into one of three constraint kinds and judges whether two
 * such constraints can share one package. Parsing tries the readings from narrow to wide: blank or
 * "latest", then a v-prefixed tag, then a requirement, and finally a ref, which takes any text
 * left over. The comparison works on the parsed kinds, with the resolved version, if there is one,
 * as the witness that two different constraints agree. Nothing here keeps state.
 */
#include "resolve/constraint/version_constraint.hpp"

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace kivo::resolve::constraint {
namespace {

// An unsigned 64-bit decimal number with an optional leading '+'; leading
// zeros are allowed.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic wraps silently. For
    // 18446744073709551616 the last digit 6 gives the limit 1844674407370955160, the value so far
    // is 1844674407370955161, and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

semver::Comparator comparator(semver::Op op, std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return semver::Comparator{op, major, minor, patch, {}};
}

// >=N.0.0, <N+1.0.0. At the largest major no version lies above the range,
// so the lower bound alone says the same.
semver::VersionReq major_range(std::uint64_t major) {
  semver::VersionReq req{{comparator(semver::Op::greater_eq, major, 0, 0)}};
  if (major < UINT64_MAX) {
    req.comparators.push_back(comparator(semver::Op::less, major + 1, 0, 0));
  }
  return req;
}

// >=N.M.0, <N.M+1.0; at the largest minor the range ends with the major.
semver::VersionReq minor_range(std::uint64_t major, std::uint64_t minor) {
  semver::VersionReq req{{comparator(semver::Op::greater_eq, major, minor, 0)}};
  if (minor < UINT64_MAX) {
    req.comparators.push_back(comparator(semver::Op::less, major, minor + 1, 0));
  } else if (major < UINT64_MAX) {
    req.comparators.push_back(comparator(semver::Op::less, major + 1, 0, 0));
  }
  return req;
}

// Reads the text behind a leading 'v'. A full version becomes an exact match, "2" becomes >=2.0.0,
// <3.0.0 and "1.4" becomes >=1.4.0, <1.5.0; none tells the caller to try the whole text another
// way.
std::optional<semver::VersionReq> tag_like(std::string_view rest) {
  if (auto version = semver::parse_version(rest)) {
    // The pre-release goes along, so that v1.0.0-rc.1 does not turn into a request for 1.0.0.
    return semver::VersionReq{{semver::Comparator{semver::Op::exact, version->major, version->minor,
                                                  version->patch, version->pre}}};
  }
  if (auto major = plain_number(rest)) {
    return major_range(*major);
  }
  std::size_t dot = rest.find('.');
  // Exactly one dot is accepted, which leaves both halves to be plain numbers; an empty half, as
  // in "1.", is refused by `plain_number`.
  if (dot != std::string_view::npos && rest.find('.', dot + 1) == std::string_view::npos) {
    auto major = plain_number(rest.substr(0, dot));
    auto minor = plain_number(rest.substr(dot + 1));
    if (major && minor) {
      return minor_range(*major, *minor);
    }
  }
  return std::nullopt;
}

bool ascii_iequals(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// Semver against Latest, either way round.
Compatibility requirement_vs_latest(const semver::VersionReq& req, const std::optional<semver::Version>& version) {
  // Without a resolved version there is no proof that both sides agree, so the answer is a soft
  // difference, not a hard conflict.
  if (version && semver::matches(req, *version)) {
    return Compatibility::compatible;
  }
  return Compatibility::soft_difference;
}

}  // namespace

VersionConstraint parse_version_constraint(std::optional<std::string_view> raw) {
  if (!raw) {
    return {VersionConstraint::Latest{}};
  }
  std::string_view text = text::trim_white_space(*raw);
  if (text.empty() || (text.size() == 6 && ascii_iequals(text, "latest"))) {
    return {VersionConstraint::Latest{}};
  }
  // A failed tag reading is no error: a branch called "vnext" falls through and becomes a ref
  // unless the requirement parser accepts it.
  if (text.front() == 'v') {
    if (auto req = tag_like(text.substr(1))) {
      return {VersionConstraint::Semver{std::move(*req)}};
    }
  }
  // Must come before the ref, which accepts everything; a branch whose name is also a valid
  // requirement is therefore read as the requirement.
  if (auto req = semver::parse_requirement(text)) {
    return {VersionConstraint::Semver{std::move(*req)}};
  }
  return {VersionConstraint::Ref{std::string(text)}};
}

std::string to_string(const VersionConstraint& constraint) {
  if (const auto* semver = std::get_if<VersionConstraint::Semver>(&constraint.value)) {
    return semver::to_string(semver->requirement);
  }
  if (const auto* ref = std::get_if<VersionConstraint::Ref>(&constraint.value)) {
    return fmt::format("ref:{}", ref->selector);
  }
  return "latest";
}

Compatibility compatibility(const VersionConstraint& recorded, const VersionConstraint& next,
                            const std::optional<semver::Version>& version) {
  const auto* old_req = std::get_if<VersionConstraint::Semver>(&recorded.value);
  const auto* new_req = std::get_if<VersionConstraint::Semver>(&next.value);
  const auto* old_ref = std::get_if<VersionConstraint::Ref>(&recorded.value);
  const auto* new_ref = std::get_if<VersionConstraint::Ref>(&next.value);
  bool old_latest = std::holds_alternative<VersionConstraint::Latest>(recorded.value);
  bool new_latest = std::holds_alternative<VersionConstraint::Latest>(next.value);

  if (old_req && new_req) {
    if (old_req->requirement == new_req->requirement) {
      return Compatibility::compatible;
    }
    // Different requirements are reconciled only by a version that meets both. ">=1.0.0" and
    // "<2.0.0" are compatible once 1.5.0 is resolved, and a hard conflict while nothing is.
    if (version && semver::matches(old_req->requirement, *version) &&
        semver::matches(new_req->requirement, *version)) {
      return Compatibility::compatible;
    }
    return Compatibility::hard_conflict;
  }
  if (old_req && new_latest) {
    return requirement_vs_latest(old_req->requirement, version);
  }
  if (old_latest && new_req) {
    return requirement_vs_latest(new_req->requirement, version);
  }
  if (old_latest && new_latest) {
    return Compatibility::compatible;
  }
  if (old_ref && new_ref) {
    return old_ref->selector == new_ref->selector ? Compatibility::compatible : Compatibility::hard_conflict;
  }
  // A ref against a requirement conflicts; a ref against latest only differs.
  if (old_latest || new_latest) {
    return Compatibility::soft_difference;
  }
  return Compatibility::hard_conflict;
}

}  // namespace kivo::resolve::constraint
