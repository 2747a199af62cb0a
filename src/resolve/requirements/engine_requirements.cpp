/*
 * Decides whether the engine versions a package asks for are met by the engines that are running.
 * A requirement text is parsed into a semver requirement, compared with one running version, and
 * collected as an unmet entry when it misses. An unmet requirement is plain data at that level;
 * only the check of the consumer package turns it into an error. Unreadable requirement texts and
 * unreadable running versions are errors everywhere and stop the check at once.
 */
#include "resolve/requirements/engine_requirements.hpp"

#include "config/engine_version.hpp"
#include "platform/env.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kivo::resolve::requirements {
namespace {

// One to three non-empty runs of ASCII digits separated by full stops.
bool is_bare_version(std::string_view text) {
  // `parts` counts the runs and `digit_seen` tells whether the current run has a digit yet. "1..2"
  // fails at the second full stop, while "1." and the empty text fail at the final return.
  std::size_t parts = 1;
  bool digit_seen = false;
  for (char c : text) {
    if (c == '.') {
      if (!digit_seen) {
        return false;
      }
      ++parts;
      digit_seen = false;
    } else if (c >= '0' && c <= '9') {
      digit_seen = true;
    } else {
      return false;
    }
  }
  return digit_seen && parts <= 3;
}

semver::Version own_release() {
  // The built-in version has to parse; a failure here is a programming error and is asserted, not
  // returned.
  Result<semver::Version> own = semver::parse_version(config::k_kivo_version);
  KIVO_ASSERT(own.has_value());
  return std::move(own).value();
}

EngineResult<std::optional<semver::Version>> running_halvoran(const ResolveOptions& options) {
  // A version set in the options wins, and the environment is then not read.
  if (options.running_halvoran_version) {
    return options.running_halvoran_version;
  }
  std::optional<std::string> value = platform::env::get("HALVORAN_VERSION");
  // An unset variable is no error: the empty result makes `check_requirement` count the
  // requirement as met.
  if (!value) {
    return std::optional<semver::Version>();
  }
  // This check comes before parsing because the error carries the value as text, which invalid
  // bytes could not supply without the lossy conversion.
  if (!text::is_valid_utf8(*value)) {
    return ResolutionError::InvalidRunningVersion{std::string(k_halvoran_engine), text::utf8_lossy(*value),
                                                  "value is not valid Unicode"};
  }
  Result<semver::Version> parsed = semver::parse_version(*value);
  if (!parsed) {
    return ResolutionError::InvalidRunningVersion{std::string(k_halvoran_engine), *value,
                                                  semver::error_text(parsed.error())};
  }
  return std::optional<semver::Version>(std::move(parsed).value());
}

}  // namespace

EngineResult<semver::VersionReq> parse_requirement(std::string_view package, std::string_view engine,
                                                   std::string_view text) {
  std::string_view trimmed = text::trim_white_space(text);
  std::string requirement(trimmed);
  if (is_bare_version(trimmed)) {
    std::size_t dots = static_cast<std::size_t>(std::count(trimmed.begin(), trimmed.end(), '.'));
    // Fills up to three parts. "0.16" has one full stop, gets one ".0" and ends as ">=0.16.0"; "1"
    // gets two and ends as ">=1.0.0"; "1.2.3" gets none.
    for (std::size_t i = dots; i < 2; ++i) {
      requirement += ".0";
    }
    requirement = ">=" + requirement;
  }
  Result<semver::VersionReq> parsed = semver::parse_requirement(requirement);
  if (!parsed) {
    // The error names the trimmed text, not the rewritten one, so users see what they wrote.
    return ResolutionError::InvalidRequirement{std::string(engine), std::string(trimmed), std::string(package),
                                               semver::error_text(parsed.error())};
  }
  return std::move(parsed).value();
}

EngineResult<std::optional<UnsatisfiedRequirement>> check_requirement(std::string_view package,
                                                                      std::string_view engine,
                                                                      std::string_view text,
                                                                      const std::optional<semver::Version>& running) {
  if (!running) {
    return std::optional<UnsatisfiedRequirement>();
  }
  KIVO_TRY(semver::VersionReq requirement, parse_requirement(package, engine, text));
  if (semver::matches(requirement, *running)) {
    return std::optional<UnsatisfiedRequirement>();
  }
  // The entry keeps the text as passed in, neither trimmed nor rewritten to ">=".
  return std::optional<UnsatisfiedRequirement>(
      UnsatisfiedRequirement{std::string(text), std::string(engine), *running});
}

EngineResult<std::vector<UnsatisfiedRequirement>> check_engine_requirements(const config::PackageInfo& package,
                                                                            const ResolveOptions& options) {
  std::vector<UnsatisfiedRequirement> unmet;
  if (!options.ignore_requires_kivo && package.requires_kivo) {
    // Unlike halvoran, kivo has a running version in every case, so its requirement is parsed
    // whenever the check is not ignored.
    std::optional<semver::Version> running =
        options.running_kivo_version ? options.running_kivo_version : std::optional(own_release());
    KIVO_TRY(std::optional<UnsatisfiedRequirement> kivo,
             check_requirement(package.name, k_kivo_engine, *package.requires_kivo, running));
    if (kivo) {
      unmet.push_back(std::move(*kivo));
    }
  }
  if (!options.ignore_requires_halvoran && package.requires_halvoran) {
    KIVO_TRY(std::optional<semver::Version> running, running_halvoran(options));
    KIVO_TRY(std::optional<UnsatisfiedRequirement> halvoran,
             check_requirement(package.name, k_halvoran_engine, *package.requires_halvoran, running));
    if (halvoran) {
      unmet.push_back(std::move(*halvoran));
    }
  }
  return unmet;
}

EngineResult<void> check_consumer_requirements(const config::PackageInfo& package, const ResolveOptions& options) {
  KIVO_TRY(std::vector<UnsatisfiedRequirement> unmet, check_engine_requirements(package, options));
  if (unmet.empty()) {
    return {};
  }
  std::string joined;
  // With both engines unmet the text reads like "kivo `>=2.0` (running 1.4.0) and halvoran `>=3.1`
  // (running 3.0.0)".
  for (const UnsatisfiedRequirement& entry : unmet) {
    if (!joined.empty()) {
      joined += " and ";
    }
    joined += fmt::format("{} `{}` (running {})", entry.engine, entry.requirement, semver::to_string(entry.running));
  }
  return ResolutionError::IncompatibleSource{package.name, fmt::format("consumer package requires {}", joined)};
}

EngineResult<void> validate_requirements(const config::PackageInfo& package) {
  if (package.requires_kivo) {
    // The ignore options play no part here: a malformed text fails even where its check would be
    // skipped.
    KIVO_TRY_VOID(parse_requirement(package.name, k_kivo_engine, *package.requires_kivo));
  }
  if (package.requires_halvoran) {
    KIVO_TRY_VOID(parse_requirement(package.name, k_halvoran_engine, *package.requires_halvoran));
  }
  return {};
}

std::vector<std::string> format_requirement(const std::vector<UnsatisfiedRequirement>& unmet) {
  std::vector<std::string> lines;
  lines.reserve(unmet.size());
  for (const UnsatisfiedRequirement& entry : unmet) {
    std::string running = semver::to_string(entry.running);
    lines.push_back(fmt::format("requires-{} `{}` (running {}; use a {} version matching `{}`)", entry.engine,
                                entry.requirement, running, entry.engine, entry.requirement));
  }
  return lines;
}

}  // namespace kivo::resolve::requirements
