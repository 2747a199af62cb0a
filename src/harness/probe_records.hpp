#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivo::harness::probe {

// The names of the harnesses whose program was found ("cursor", "pi", ...).
using InstalledHarnesses = std::set<std::string, std::less<>>;

// The model listing of `cursor agent --list-models`. A failed run has no
// slugs, `model_probe_success` false and an error text.
struct CursorProbeResult {
  std::vector<std::string> slugs;  // in output order, duplicates kept
  bool model_probe_success = false;
  std::optional<std::string> error;

  bool operator==(const CursorProbeResult&) const = default;
};

// The model listing of `opencode models`: its provider/model lines.
struct OpenCodeProbeResult {
  std::vector<std::string> model_slugs;  // in output order
  bool model_probe_success = false;
  std::optional<std::string> error;

  bool operator==(const OpenCodeProbeResult&) const = default;
};

// What the three runs of `pi` told about the installed program.
struct PiProbeResult {
  std::string binary_path;  // empty when pi was not found
  std::optional<std::string> version;
  bool compatible = false;  // no help-surface token group missing
  bool model_probe_success = false;
  std::vector<std::string> help_surface_tokens_present;
  std::vector<std::string> help_surface_tokens_missing;
  std::set<std::string> model_slugs;  // "provider/model"
  std::optional<std::string> error;

  // A listing that succeeded with no step failing.
  bool is_success() const { return model_probe_success && !error; }
  bool operator==(const PiProbeResult&) const = default;
};

// The login state of one harness.
struct NativeAuthStatus {
  enum class Kind : std::uint8_t {
    NotApplicable = 0,  // no login check (pi, opencode, cursor)
    Authenticated = 1,  // the check exited with 0
    ListingOk = 2,      // a usable listing whose latest attempt succeeded
    ListingFailed = 3,  // a usable listing whose latest attempt failed
    Unavailable = 4,    // program not found, or the check exited non-zero
    Error = 5,          // the check was not carried out; `message` says why
  };
  Kind kind = Kind::NotApplicable;
  std::string message;  // only for Error

  static NativeAuthStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
  bool operator==(const NativeAuthStatus&) const = default;
};

}  // namespace kivo::harness::probe
