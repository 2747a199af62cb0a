/*
 * Picks a model id from catalog rows by provider and glob patterns. Rows are filtered first, the
 * survivors are sorted newest first, and the front one wins. Sorting works on pointers, so rows
 * are not copied and the caller must keep them alive while it uses a candidate list.
 */
#include "models/catalog_choice.hpp"

#include <algorithm>

namespace kivo::models {
namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool any_glob_matches(std::span<const std::string> patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, text); });
}

}  // namespace

// Splits the pattern at its stars: the text before the first must start the text, the text after
// the last must end it, and the pieces between must follow in order. For "a*b*c" on "axbyc" the
// middle is "xby", where "b" is found at 1.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) {
    return pattern == text;
  }
  std::size_t last_star = pattern.rfind('*');
  std::string_view head = pattern.substr(0, first_star);
  std::string_view tail = pattern.substr(last_star + 1);
  // The size test stops head and tail from sharing characters: "ab*ba" must not match "aba", where
  // 3 - 2 leaves 1 character for a tail of 2. It also keeps the length of `middle` from wrapping.
  if (!text.starts_with(head) || !text.ends_with(tail) || text.size() - head.size() < tail.size()) {
    return false;
  }
  // The pieces between the first and the last star, each at its leftmost
  // place after the previous one, between the head and the tail.
  std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  // With a single star there is nothing between, so the head and tail tests have already decided.
  std::string_view pieces =
      last_star > first_star ? pattern.substr(first_star + 1, last_star - first_star - 1) : std::string_view();
  std::size_t at = 0;
  while (!pieces.empty()) {
    std::size_t star = pieces.find('*');
    std::string_view piece = pieces.substr(0, star);
    pieces = star == std::string_view::npos ? std::string_view() : pieces.substr(star + 1);
    // Neighbouring stars, as in "a**b", give an empty piece that asks for nothing.
    if (piece.empty()) {
      continue;
    }
    std::size_t found = middle.find(piece, at);
    if (found == std::string_view::npos) {
      return false;
    }
    // Searching goes on behind the piece, so two pieces cannot use the same characters. The
    // leftmost place leaves the most room for the rest, so no backtracking is needed.
    at = found + piece.size();
  }
  return true;
}

bool catalog_provider_matches(std::string_view row_provider, std::string_view wanted) {
  // Sizes are compared first because `std::equal` reads as many characters from `wanted` as the
  // row's provider has.
  return row_provider.size() == wanted.size() && std::equal(row_provider.begin(), row_provider.end(), wanted.begin(),
                                                            [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

bool is_auto_resolve_candidate(const CachedModel& row, const std::optional<std::string>& provider,
                               std::span<const std::string> match, std::span<const std::string> exclude) {
  if (provider && !catalog_provider_matches(row.provider, *provider)) {
    return false;
  }
  if (row.id.ends_with("-latest")) {
    return false;
  }
  // An empty `match` allows every id, and an empty `exclude` refuses none.
  return std::all_of(match.begin(), match.end(), [&](const std::string& pattern) { return glob_match(pattern, row.id); }) &&
         !any_glob_matches(exclude, row.id);
}

void sort_by_resolution_order(std::vector<const CachedModel*>& rows) {
  // Dates compare as text, which is time order for the year-month-day form: "2025-02-01" comes
  // before "2024-12-31". An absent date sorts last. On equal dates "m-5" comes before "m-5-fast"
  // by length.
  std::stable_sort(rows.begin(), rows.end(), [](const CachedModel* a, const CachedModel* b) {
    std::string_view date_a = a->release_date ? std::string_view(*a->release_date) : std::string_view();
    std::string_view date_b = b->release_date ? std::string_view(*b->release_date) : std::string_view();
    if (date_a != date_b) {
      return date_a > date_b;
    }
    if (a->id.size() != b->id.size()) {
      return a->id.size() < b->id.size();
    }
    return a->id < b->id;
  });
}

std::vector<const CachedModel*> auto_resolve_candidates(const std::optional<std::string>& provider,
                                                        std::span<const std::string> match,
                                                        std::span<const std::string> exclude,
                                                        std::span<const CachedModel> rows) {
  std::vector<const CachedModel*> candidates;
  for (const CachedModel& row : rows) {
    if (is_auto_resolve_candidate(row, provider, match, exclude)) {
      candidates.push_back(&row);
    }
  }
  sort_by_resolution_order(candidates);
  return candidates;
}

std::optional<std::string> auto_resolve(const std::optional<std::string>& provider, std::span<const std::string> match,
                                        std::span<const std::string> exclude, std::span<const CachedModel> rows) {
  std::vector<const CachedModel*> candidates = auto_resolve_candidates(provider, match, exclude, rows);
  if (candidates.empty()) {
    return std::nullopt;
  }
  // Returned as a copy of the id, so it stays valid after `rows` is gone.
  return candidates.front()->id;
}

}  // namespace kivo::models
