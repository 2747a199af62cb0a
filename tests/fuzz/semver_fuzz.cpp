// Versions and requirements, from tags and manifests: a requirement that
// reads is written and must read back to the same text.
#include "config/engine_version.hpp"
#include "resolve/constraint/version_constraint.hpp"
#include "semver/requirement.hpp"
#include "semver/version.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(semver) {
  std::string_view text = kivo::fuzz::as_text(data, size);
  auto version = kivo::semver::parse_version(text);
  std::ignore = kivo::config::parse_loose_version(text);
  std::ignore = kivo::resolve::constraint::parse_version_constraint(text);
  auto requirement = kivo::semver::parse_requirement(text);
  if (!requirement) {
    return 0;
  }
  std::string written = kivo::semver::to_string(*requirement);
  auto again = kivo::semver::parse_requirement(written);
  KIVO_FUZZ_CHECK(again, "a written requirement does not read");
  KIVO_FUZZ_CHECK(kivo::semver::to_string(*again) == written, "a written requirement reads back another");
  if (version) {
    std::ignore = kivo::semver::matches(*requirement, *version);
  }
  return 0;
}
