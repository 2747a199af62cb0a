/*
 * Reduces ids, providers and slugs to one canonical spelling, so that the comparisons are plain
 * string equality between two reduced texts. The catalog keys build on the same provider form but
 * leave the id untouched.
 */
#include "models/names.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace kivo::models {
namespace {

std::string dots_as_dashes(std::string text) {
  std::replace(text.begin(), text.end(), '.', '-');
  return text;
}

}  // namespace

// "Model-4.5" and "model-4-5" both become "model-4-5" and so compare equal.
std::string normalize_model_id(std::string_view id) { return dots_as_dashes(text::unicode_lower(id)); }

bool model_id_eq(std::string_view a, std::string_view b) { return normalize_model_id(a) == normalize_model_id(b); }

std::string normalize_provider(std::string_view provider) {
  // Trimming and lowering come before the two spelling tests, so " OpenAI-Codex " also ends as
  // "openai".
  std::string out = text::ascii_lower(text::trim_white_space(provider));
  if (out == "openai-codex") {
    return "openai";
  }
  if (out == "anthropic-claude") {
    return "anthropic";
  }
  return out;
}

bool provider_eq(std::string_view a, std::string_view b) { return normalize_provider(a) == normalize_provider(b); }

bool is_known_provider(std::string_view provider) {
  std::string_view trimmed = text::trim_white_space(provider);
  return !trimmed.empty() && text::ascii_lower(trimmed) != "unknown";
}

std::optional<ProviderPrefix> split_provider_prefix(std::string_view text) {
  std::size_t slash = text.find('/');
  // "a/b/c" is cut into "a" and "b/c", while "/b" and "a/" give none.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) {
    return std::nullopt;
  }
  return ProviderPrefix{text.substr(0, slash), text.substr(slash + 1), text};
}

std::string normalize_slug(std::string_view slug) { return dots_as_dashes(text::ascii_lower(slug)); }

void push_catalog_model_keys(std::span<const CachedModel> rows, std::vector<std::string>& out) {
  // Counts the entries already in `out`, because the keys are appended to whatever the caller
  // gathered before.
  out.reserve(out.size() + rows.size());
  for (const CachedModel& row : rows) {
    out.push_back(normalize_provider(row.provider) + "/" + row.id);
  }
}

std::vector<std::string> catalog_model_keys(std::span<const CachedModel> rows) {
  std::vector<std::string> keys;
  push_catalog_model_keys(rows, keys);
  return keys;
}

RowMatchInput row_match_input(std::string_view harness_model_id, std::string_view model_id,
                              const std::optional<std::string>& provider, types::Harness harness) {
  return RowMatchInput{std::string(harness_model_id), std::string(model_id), provider, harness};
}

}  // namespace kivo::models
