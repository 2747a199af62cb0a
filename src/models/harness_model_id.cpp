/*
 * Decides which model text a harness is given, along with where it came from and how sure it is.
 * The provider is settled first and is reported even when there is no model. After that the first
 * case that applies wins: a harness with a native provider, a slug or model already chosen, a bare
 * token qualified by its provider, and last the token as it stands.
 */
#include "models/harness_model_id.hpp"

#include "models/names.hpp"
#include "text/unicode.hpp"

namespace kivo::models {
namespace {

// Given, not blank, and the same provider as `native`.
bool names_native_provider(const std::optional<std::string>& provider, std::string_view native) {
  // Blank text is ruled out before the comparison, so a provider given as spaces never counts as a
  // match.
  return provider && !text::trim_white_space(*provider).empty() && provider_eq(*provider, native);
}

}  // namespace

// The last case breaks out to the final return, so a value outside the enum still gets a label.
std::string_view harness_model_source_label(HarnessModelSource source) {
  switch (source) {
    case HarnessModelSource::CachedProbe:
      return "cached-probe";
    case HarnessModelSource::ProviderMatch:
      return "provider-match";
    case HarnessModelSource::Passthrough:
      break;
  }
  return "passthrough";
}

std::string_view harness_model_confidence_label(HarnessModelConfidence confidence) {
  switch (confidence) {
    case HarnessModelConfidence::Confirmed:
      return "confirmed";
    case HarnessModelConfidence::Likely:
      return "likely";
    case HarnessModelConfidence::Unknown:
      break;
  }
  return "unknown";
}

HarnessModelId harness_model_id(types::Harness harness, std::string_view token,
                                const std::optional<std::string>& chosen_slug,
                                const std::optional<std::string>& chosen_model,
                                const std::optional<std::string>& provider,
                                const std::optional<std::string>& fallback_provider) {
  std::string_view trimmed = text::trim_white_space(token);
  HarnessModelId out;
  // The chosen slug's own prefix outranks both arguments. A provider that is present but blank
  // still hides fallback_provider, since only presence is tested.
  if (std::optional<ProviderPrefix> prefix = chosen_slug ? split_provider_prefix(*chosen_slug) : std::nullopt) {
    out.provider = std::string(prefix->provider);
  } else if (provider) {
    out.provider = provider;
  } else if (fallback_provider) {
    out.provider = fallback_provider;
  }
  if (trimmed.empty()) {
    return out;
  }

  // chosen_model serves here just as evidence that raises the confidence; its text isn't used.
  // Without it or a matching provider the token is still passed on, as Passthrough and Unknown.
  if (std::optional<std::string_view> native = types::descriptor(harness).native_provider) {
    out.model = std::string(trimmed);
    // The slug never replaces the token here: these programs take the
    // provider's own model ids.
    if (chosen_model || names_native_provider(provider, *native) || names_native_provider(fallback_provider, *native)) {
      out.source = HarnessModelSource::ProviderMatch;
      out.confidence = HarnessModelConfidence::Likely;
    }
    return out;
  }

  // The slug goes first because it is the full listing entry, while chosen_model may be just the
  // part after its '/'.
  if (chosen_slug || chosen_model) {
    out.model = chosen_slug ? *chosen_slug : *chosen_model;
    out.source = HarnessModelSource::CachedProbe;
    out.confidence = HarnessModelConfidence::Confirmed;
    return out;
  }
  std::string_view asked = provider ? text::trim_white_space(*provider) : std::string_view();
  // With provider "openai" the token " gpt-5 " becomes "openai/gpt-5". A token that already has a
  // '/' is left alone, so it never gets two prefixes. The source stays Passthrough although the
  // confidence is Confirmed.
  if (harness != types::Harness::Cursor && trimmed.find('/') == std::string_view::npos && !asked.empty()) {
    out.model = std::string(asked) + "/" + std::string(trimmed);
    out.confidence = HarnessModelConfidence::Confirmed;
    return out;
  }
  out.model = std::string(trimmed);
  return out;
}

}  // namespace kivo::models
