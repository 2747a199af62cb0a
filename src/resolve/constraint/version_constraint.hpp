#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "semver/requirement.hpp"
#include "semver/version.hpp"

namespace kivo::resolve::constraint {

// What a dependency's `version` text asks of the package. The variant order
// is stable.
struct VersionConstraint {
  // Any version that matches the requirement.
  struct Semver {
    semver::VersionReq requirement;
    bool operator==(const Semver&) const = default;
  };
  // The newest version; the default branch when the source has no tags.
  struct Latest {
    bool operator==(const Latest&) const = default;
  };
  // A branch, tag or commit, kept as trimmed; the package is ref-pinned.
  struct Ref {
    std::string selector;
    bool operator==(const Ref&) const = default;
  };

  using Value = std::variant<Semver, Latest, Ref>;
  Value value;

  bool operator==(const VersionConstraint&) const = default;
};

// Never fails: blank or "latest" is `Latest`, vX.Y.Z is exact, vN and vN.M
// are major and minor ranges, a valid requirement is `Semver`, anything else
// a `Ref`.
VersionConstraint parse_version_constraint(std::optional<std::string_view> text);

// The requirement's standard form, "latest", or "ref:{selector}".
std::string to_string(const VersionConstraint& constraint);

enum class Compatibility : std::uint8_t { compatible, soft_difference, hard_conflict };

// Whether a package already requested as `recorded` may also serve `next`;
// `version` is the one already resolved for it, when there is one.
Compatibility compatibility(const VersionConstraint& recorded, const VersionConstraint& next,
                            const std::optional<semver::Version>& version);

}  // namespace kivo::resolve::constraint

namespace kivo::resolve {
using constraint::VersionConstraint;
}  // namespace kivo::resolve
