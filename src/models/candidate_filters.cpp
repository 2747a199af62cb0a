/*
 * Narrows lists of harness names and model slugs for callers, handing the slug matching to
 * `expand_thinking_variants`.
 */
#include "models/candidate_filters.hpp"

#include "models/cursor_slug.hpp"

namespace kivo::models {

std::vector<std::string> filter_known_harnesses(std::span<const std::string> names,
                                                const std::optional<std::set<types::Harness>>& permitted) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    std::optional<types::Harness> harness = types::parse_harness(name);
    // Without `permitted` any name that parses passes; an empty set, by contrast, lets none
    // through.
    if (harness && (!permitted || permitted->contains(*harness))) {
      kept.push_back(name);
    }
  }
  return kept;
}

std::vector<std::string> collect_slug_variants(std::span<const std::string> slugs, std::string_view target) {
  return expand_thinking_variants(slugs, target);
}

}  // namespace kivo::models
