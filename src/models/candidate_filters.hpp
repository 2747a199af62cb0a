#pragma once

// List filters of the models commands and the Cursor slug choice; each keeps
// its input's order.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/harness.hpp"

namespace kivo::models {

// The names that are harnesses (and in `permitted`, when given), kept as
// written, repeats included.
std::vector<std::string> filter_known_harnesses(std::span<const std::string> names,
                                                const std::optional<std::set<types::Harness>>& permitted);

// The listing slugs of the model whose `normalize_slug` form is `target`:
// the model itself and every suffixed form of it, as listed.
std::vector<std::string> collect_slug_variants(std::span<const std::string> slugs, std::string_view target);

}  // namespace kivo::models
