#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/cached_model.hpp"

// Choosing the newest catalog model that a set of patterns allows.
namespace kivo::models {

// '*' matches any run of characters, also an empty one; nothing else is
// special. Case-sensitive, over the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// The catalog's provider test: equal ignoring ASCII case, nothing trimmed.
bool catalog_provider_matches(std::string_view row_provider, std::string_view wanted);

// Whether `row` may be chosen: its provider equals `provider` ignoring ASCII
// case (every row when absent), its id does not end in "-latest", every
// `match` pattern and no `exclude` pattern matches the id.
bool is_auto_resolve_candidate(const CachedModel& row, const std::optional<std::string>& provider,
                               std::span<const std::string> match, std::span<const std::string> exclude);

// Newest release date first (compared as bytes, an absent one as ""), then
// the shorter id, then the smaller id; stable.
void sort_by_resolution_order(std::vector<const CachedModel*>& rows);

// The candidates of `rows`, in resolution order. The pointers point into `rows`.
std::vector<const CachedModel*> auto_resolve_candidates(const std::optional<std::string>& provider,
                                                        std::span<const std::string> match,
                                                        std::span<const std::string> exclude,
                                                        std::span<const CachedModel> rows);

// The first candidate's id, or none.
std::optional<std::string> auto_resolve(const std::optional<std::string>& provider, std::span<const std::string> match,
                                        std::span<const std::string> exclude, std::span<const CachedModel> rows);

}  // namespace kivo::models
