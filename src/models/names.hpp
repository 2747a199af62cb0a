#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/cached_model.hpp"
#include "types/harness.hpp"

// How model ids, provider names and harness slugs are compared. Three
// normalisations, never mixed: model ids lower-case all of Unicode, slugs
// only ASCII, providers are trimmed and know two extra spellings.
namespace kivo::models {

// Full Unicode lower-casing (final sigma included), then '.' as '-'. No
// trimming, no other change.
std::string normalize_model_id(std::string_view id);

bool model_id_eq(std::string_view a, std::string_view b);

// Trimmed, ASCII-lowered; "openai-codex" gives "openai" and
// "anthropic-claude" gives "anthropic".
std::string normalize_provider(std::string_view provider);

bool provider_eq(std::string_view a, std::string_view b);

// False for a blank text and for "unknown" in any ASCII case.
bool is_known_provider(std::string_view provider);

// A "provider/model" text cut at its first '/'. Both parts are views of
// `whole`, untrimmed; the model part keeps any further '/'.
struct ProviderPrefix {
  std::string_view provider;
  std::string_view model;
  std::string_view whole;
};

// None without a '/' or when either side of the first one is empty.
std::optional<ProviderPrefix> split_provider_prefix(std::string_view text);

// ASCII lower-casing, then '.' as '-': the form Cursor slugs compare in.
// Non-ASCII letters keep their case.
std::string normalize_slug(std::string_view slug);

// Appends "{normalised provider}/{id}" for each row, in order; the id is
// not normalised. These are a routing request's catalog model ids.
void push_catalog_model_keys(std::span<const CachedModel> rows, std::vector<std::string>& out);

std::vector<std::string> catalog_model_keys(std::span<const CachedModel> rows);

// The four fields of a curated inventory row that visibility rules match on.
struct RowMatchInput {
  std::string harness_model_id;
  std::string model_id;
  std::optional<std::string> provider;
  types::Harness harness = types::Harness::Claude;

  bool operator==(const RowMatchInput&) const = default;
};

RowMatchInput row_match_input(std::string_view harness_model_id, std::string_view model_id,
                              const std::optional<std::string>& provider, types::Harness harness);

}  // namespace kivo::models
