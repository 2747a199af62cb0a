#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostic/diagnostic.hpp"
#include "version.hpp"

// The oldest kivo release a project says it works with
// (`settings.min_kivo_version`), against the running program.
namespace kivo::config {

// The running program's release.
inline constexpr std::string_view k_kivo_version = KIVO_VERSION_TEXT;

// How kivo is installed (the README's "Installing"): what an outdated
// binary is told to run.
inline constexpr std::string_view k_upgrade_command =
    "scripts/build release && install -m 0755 build/release/src/kivo /usr/local/bin/kivo";

// Major, minor and patch only: a pre-release or build part is not kept, so
// versions differing only there compare equal.
struct LooseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const LooseVersion&) const = default;
};

// Leading lowercase 'v's skipped, then at least three '.'-separated parts:
// major and minor as unsigned 64-bit numbers (an optional '+', digits only),
// patch the same up to its first '-'. Later parts are ignored. No trimming.
std::optional<LooseVersion> parse_loose_version(std::string_view text);

// No requirement, or one the running version meets: nothing. An older
// running version: the error `compat-version`, naming the upgrade command.
// Either text unreadable: the warning `compat-version-parse`.
std::optional<Diagnostic> check_min_version(std::string_view running, const std::optional<std::string>& requirement);

}  // namespace kivo::config
