/*
 * Finds the listed "provider/model" texts that name the requested model and chooses one. The three
 * public entry points share one template: it collects the matches, records them, applies the
 * provider constraint, records what is left, sorts that and takes the front. Sorting uses exactly
 * one of three orderings, and the two based on providers share their later keys, so a change to
 * those keys affects both.
 */
#include "routing/ranking.hpp"

#include <algorithm>
#include <limits>

#include "models/names.hpp"
#include "routing/candidate_filters.hpp"
#include "text/unicode.hpp"

namespace kivo::routing {
namespace {

// Folding covers ASCII letters only; other characters have to agree exactly.
bool same_folded_trimmed(std::string_view a, std::string_view b) {
  return text::ascii_lower(text::trim_white_space(a)) == text::ascii_lower(text::trim_white_space(b));
}

// The preferred provider the ranking works with: trimmed, none when blank
// or "unknown".
std::optional<std::string_view> ranking_preference(std::optional<std::string_view> preferred) {
  if (!preferred || !models::is_known_provider(*preferred)) {
    return std::nullopt;
  }
  return text::trim_white_space(*preferred);
}

// Keys 2 to 4 of both provider orderings: whether `a` goes before `b`.
bool before_by_preference(const ModelCandidate& a, const ModelCandidate& b, std::optional<std::string_view> preferred) {
  // The candidate that does not match goes first. With "openai" preferred, the longer spelling
  // "openai-codex" gives false and "openai" gives true, so "openai-codex" is placed before
  // "openai".
  bool a_matches = provider_matches(a.provider, preferred);
  bool b_matches = provider_matches(b.provider, preferred);
  if (a_matches != b_matches) {
    return !a_matches;
  }
  if (preferred) {
    // Reached only when the first key ties: the preferred provider's own spelling goes before the
    // others.
    bool a_is = same_folded_trimmed(a.provider, *preferred);
    bool b_is = same_folded_trimmed(b.provider, *preferred);
    if (a_is != b_is) {
      return a_is;
    }
  }
  // Byte order of the whole text settles the rest. Equal slugs compare as neither before the
  // other, which a strict ordering needs, and the stable sort keeps them in input order.
  return a.slug < b.slug;
}

std::vector<std::string> sorted_slugs(const std::vector<ModelCandidate>& candidates) {
  std::vector<std::string> slugs;
  slugs.reserve(candidates.size());
  for (const ModelCandidate& candidate : candidates) {
    slugs.push_back(candidate.slug);
  }
  // Sorts copies of the texts, so the order of `candidates` is untouched; repeated slugs stay
  // repeated.
  std::stable_sort(slugs.begin(), slugs.end());
  return slugs;
}

// `Texts` only has to be iterable as strings, which lets one body serve both the spans and the
// set.
template <typename Texts>
RankedCandidates rank_texts(std::string_view model_token, std::optional<std::string_view> constraint,
                            std::optional<std::string_view> preferred, std::span<const std::string> provider_order,
                            const Texts& texts) {
  std::optional<std::string_view> p = ranking_preference(preferred);
  std::string wanted = models::normalize_model_id(model_token);
  // A whole listed text holds a '/', so it can only equal a token that has one.
  bool whole_can_match = wanted.find('/') != std::string::npos;
  std::vector<ModelCandidate> candidates;
  for (const std::string& text : texts) {
    // A text that does not split into provider and model cannot be a candidate and is left out of
    // both slug lists.
    std::optional<models::ProviderPrefix> split = models::split_provider_prefix(text);
    if (!split) {
      continue;
    }
    // The model part alone is enough, so one token can match under several providers. When
    // normalisation keeps the '/' of a token "a/m", it matches the listed text "a/m" as a whole
    // and also "x/a/m", whose model part is "a/m".
    if (models::normalize_model_id(split->model) == wanted ||
        (whole_can_match && models::normalize_model_id(text) == wanted)) {
      candidates.push_back(ModelCandidate{std::string(split->provider), text});
    }
  }

  RankedCandidates ranked;
  // Taken before the constraint is applied, so a caller can tell "no match at all" from "matches,
  // but none from the wanted provider".
  ranked.candidate_slugs = sorted_slugs(candidates);
  if (constraint) {
    retain_provider_candidates(candidates, text::trim_white_space(*constraint));
  }
  ranked.filtered_slugs = sorted_slugs(candidates);
  // `front()` below needs at least one element; returning here leaves `chosen` unset with both
  // lists already filled.
  if (candidates.empty()) {
    return ranked;
  }
  // The constraint orders the candidates only when it says something the preference does not. With
  // constraint " OpenAI " and preference "openai" the two fold to the same text, so `ordering`
  // stays empty and the provider order or the normalised provider decides. Passing the constraint
  // anyway would bypass both, because `sort_candidates` tests it first.
  std::optional<std::string_view> ordering;
  if (constraint) {
    std::string_view trimmed = text::trim_white_space(*constraint);
    if (!trimmed.empty() && (!p || !same_folded_trimmed(trimmed, *p))) {
      ordering = trimmed;
    }
  }
  sort_candidates(candidates, ordering, p, provider_order);
  // Moving the slug out is fine at this point because both slug lists hold their own copies and
  // `candidates` is not read again.
  ranked.chosen = std::move(candidates.front().slug);
  return ranked;
}

}  // namespace

RankedCandidates rank_catalog_candidates(std::string_view model_token, std::optional<std::string_view> constraint,
                                         std::optional<std::string_view> preferred,
                                         std::span<const std::string> provider_order,
                                         std::span<const std::string> catalog_ids) {
  return rank_texts(model_token, constraint, preferred, provider_order, catalog_ids);
}

RankedCandidates rank_opencode_candidates(std::string_view model_token, std::optional<std::string_view> constraint,
                                          std::optional<std::string_view> preferred,
                                          std::span<const std::string> provider_order,
                                          std::span<const std::string> model_slugs) {
  return rank_texts(model_token, constraint, preferred, provider_order, model_slugs);
}

// A set is walked in byte order and holds no duplicates, whereas the two span variants pass on the
// caller's order and repeats.
RankedCandidates rank_pi_candidates(std::string_view model_token, std::optional<std::string_view> constraint,
                                    std::optional<std::string_view> preferred,
                                    std::span<const std::string> provider_order,
                                    const std::set<std::string>& model_slugs) {
  return rank_texts(model_token, constraint, preferred, provider_order, model_slugs);
}

void sort_candidates(std::vector<ModelCandidate>& candidates, std::optional<std::string_view> constraint,
                     std::optional<std::string_view> preferred, std::span<const std::string> provider_order) {
  // The constraint ordering takes neither `preferred` nor `provider_order`, so both are ignored
  // whenever a constraint is given.
  if (constraint) {
    std::stable_sort(candidates.begin(), candidates.end(), [&](const ModelCandidate& a, const ModelCandidate& b) {
      return compare_by_constraint(a, b, *constraint);
    });
  } else if (!provider_order.empty()) {
    std::stable_sort(candidates.begin(), candidates.end(), [&](const ModelCandidate& a, const ModelCandidate& b) {
      return compare_by_provider_order(a, b, preferred, provider_order);
    });
  } else {
    std::stable_sort(candidates.begin(), candidates.end(), [&](const ModelCandidate& a, const ModelCandidate& b) {
      return compare_by_provider(a, b, preferred);
    });
  }
}

bool compare_by_constraint(const ModelCandidate& a, const ModelCandidate& b, std::string_view constraint) {
  // Every candidate satisfies the constraint here; the exact spelling goes
  // before a match through `provider_eq`.
  bool a_exact = same_folded_trimmed(a.provider, constraint);
  bool b_exact = same_folded_trimmed(b.provider, constraint);
  if (a_exact != b_exact) {
    return a_exact;
  }
  return a.slug < b.slug;
}

bool compare_by_provider_order(const ModelCandidate& a, const ModelCandidate& b,
                               std::optional<std::string_view> preferred,
                               std::span<const std::string> provider_order) {
  // Unlisted providers share the largest position, which puts them after each listed one. With
  // three normalised providers a, b and c and the order b, a, the positions are 1, 0 and the
  // maximum, giving b, a, c.
  constexpr std::size_t k_unlisted = std::numeric_limits<std::size_t>::max();
  std::size_t a_position = preference_position(a.provider, provider_order).value_or(k_unlisted);
  std::size_t b_position = preference_position(b.provider, provider_order).value_or(k_unlisted);
  if (a_position != b_position) {
    return a_position < b_position;
  }
  // Reached when both providers are unlisted or normalise to the same listed entry.
  return before_by_preference(a, b, preferred);
}

// The normalised name comes first, so the preference only orders spellings within one provider; it
// does not lift the preferred provider above an alphabetically earlier one.
bool compare_by_provider(const ModelCandidate& a, const ModelCandidate& b, std::optional<std::string_view> preferred) {
  std::string a_provider = models::normalize_provider(a.provider);
  std::string b_provider = models::normalize_provider(b.provider);
  if (a_provider != b_provider) {
    return a_provider < b_provider;
  }
  return before_by_preference(a, b, preferred);
}

std::optional<std::size_t> preference_position(std::string_view provider,
                                               std::span<const std::string> provider_order) {
  std::string wanted = models::normalize_provider(provider);
  for (std::size_t i = 0; i < provider_order.size(); ++i) {
    // Both sides are normalised, so an entry may be spelled differently from the candidate's
    // provider and still give it a position.
    if (models::normalize_provider(provider_order[i]) == wanted) {
      return i;
    }
  }
  return std::nullopt;
}

bool provider_matches(std::string_view provider, std::optional<std::string_view> preferred) {
  // Without a preference each candidate gives the same answer, so this key separates nothing.
  if (!preferred || text::trim_white_space(*preferred).empty()) {
    return true;
  }
  std::string_view c = text::trim_white_space(provider);
  std::string_view p = text::trim_white_space(*preferred);
  // Equal spellings and unrelated providers both count as matching; only another spelling of the
  // same provider reaches the length test.
  if (same_folded_trimmed(c, p) || !models::provider_eq(c, p)) {
    return true;
  }
  // For "openai-codex" against a preferred "openai" this is 12 <= 6, false; with the roles swapped
  // it is 6 <= 12, true. Lengths are in bytes after trimming.
  return c.size() <= p.size();
}

}  // namespace kivo::routing
