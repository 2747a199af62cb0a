/*
 * Compares the running release with a project's minimum version and reports at most one
 * diagnostic. Both texts go through the same loose parser; one it cannot read gives a warning
 * instead of an error.
 */
#include "config/engine_version.hpp"

#include <fmt/format.h>

#include <charconv>

namespace kivo::config {
namespace {

// from_chars stops at the first non-digit without failing, so the end position is checked as well;
// a number beyond 64 bits fails through the error code. It accepts no plus sign, hence the one
// removed by hand.
std::optional<std::uint64_t> loose_number(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

Diagnostic compatibility(DiagnosticLevel level, std::string_view code, std::string message) {
  return Diagnostic{std::move(message), std::nullopt, std::string(code), level, DiagnosticCategory::Compatibility};
}

}  // namespace

std::optional<LooseVersion> parse_loose_version(std::string_view text) {
  while (text.starts_with('v')) {
    text.remove_prefix(1);
  }
  std::string_view parts[3];
  // `v1.2.3-rc.1` splits into `1`, `2` and `3-rc`, whose patch reads as 3. `1.2` is refused at the
  // second part, which has no dot after it.
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos && i < 2) {
      return std::nullopt;
    }
    parts[i] = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  std::optional<std::uint64_t> major = loose_number(parts[0]);
  std::optional<std::uint64_t> minor = loose_number(parts[1]);
  std::optional<std::uint64_t> patch = loose_number(parts[2].substr(0, parts[2].find('-')));
  if (!major || !minor || !patch) {
    return std::nullopt;
  }
  return LooseVersion{*major, *minor, *patch};
}

std::optional<Diagnostic> check_min_version(std::string_view running, const std::optional<std::string>& requirement) {
  if (!requirement) {
    return std::nullopt;
  }
  std::optional<LooseVersion> have = parse_loose_version(running);
  std::optional<LooseVersion> need = parse_loose_version(*requirement);
  if (!have || !need) {
    return compatibility(
        DiagnosticLevel::Warning, "compat-version-parse",
        fmt::format("could not compare kivo version `{}` against requirement `{}`; proceeding with defaults", running,
                    *requirement));
  }
  // Members compare in declaration order as numbers, so 1.10.0 is newer than 1.9.5.
  if (*have < *need) {
    return compatibility(
        DiagnosticLevel::Error, "compat-version",
        fmt::format("this project requires kivo >= {} but the installed binary is {}; upgrade with: {}", *requirement,
                    running, k_upgrade_command));
  }
  return std::nullopt;
}

}  // namespace kivo::config
