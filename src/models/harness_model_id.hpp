#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/harness.hpp"

namespace kivo::models {

// Where the model text handed to a harness came from.
enum class HarnessModelSource : std::uint8_t { CachedProbe = 0, ProviderMatch = 1, Passthrough = 2 };

// How sure it is that the harness knows that model text.
enum class HarnessModelConfidence : std::uint8_t { Confirmed = 0, Likely = 1, Unknown = 2 };

// "cached-probe", "provider-match", "passthrough".
std::string_view harness_model_source_label(HarnessModelSource source);
// "confirmed", "likely", "unknown".
std::string_view harness_model_confidence_label(HarnessModelConfidence confidence);

struct HarnessModelId {
  // May be empty.
  std::string model;
  // Exactly as it was written: not trimmed, not normalised.
  std::optional<std::string> provider;
  HarnessModelSource source = HarnessModelSource::Passthrough;
  HarnessModelConfidence confidence = HarnessModelConfidence::Unknown;

  bool operator==(const HarnessModelId&) const = default;
};

// The exact model text to hand to `harness` for the model `token`.
// `chosen_slug` and `chosen_model` are what the caller already settled for
// this harness (a listing entry and its text after the first '/', or a
// catalog row's id as the model); `provider` is the one asked for, and
// `fallback_provider` one known from a catalog row or listing. Only the
// asked-for provider qualifies a bare model for pi and opencode.
HarnessModelId harness_model_id(types::Harness harness, std::string_view token,
                                const std::optional<std::string>& chosen_slug,
                                const std::optional<std::string>& chosen_model,
                                const std::optional<std::string>& provider,
                                const std::optional<std::string>& fallback_provider);

}  // namespace kivo::models
