/*
 * Narrows the router's candidate lists in place without reordering what stays. Harness names are
 * checked against the request's linked and excluded sets, model candidates against a wanted
 * provider. The caller owns `seen`, so sharing one set between calls also removes duplicates
 * across them.
 */
#include "routing/candidate_filters.hpp"

#include <algorithm>

#include "models/names.hpp"
#include "text/unicode.hpp"

namespace kivo::routing {

void permitted_harness_names(std::vector<HarnessCandidate>& candidates, const RouteRequest& request,
                             std::set<std::string, std::less<>>& seen) {
  // An explicit loop: which of equal names stays depends on the order.
  std::vector<HarnessCandidate> kept;
  kept.reserve(candidates.size());
  for (HarnessCandidate& candidate : candidates) {
    std::optional<types::Harness> harness = types::parse_harness(candidate.harness);
    if (!harness || !request.is_linked(*harness) || request.is_excluded(*harness)) {
      continue;
    }
    // Recorded only after the checks above, so a refused name never enters `seen`.
    if (seen.insert(candidate.harness).second) {
      kept.push_back(std::move(candidate));
    }
  }
  candidates = std::move(kept);
}

void retain_provider_candidates(std::vector<ModelCandidate>& candidates, std::string_view wanted) {
  std::string folded = text::ascii_lower(text::trim_white_space(wanted));
  // The predicate selects what to erase, so a candidate goes only when both comparisons fail.
  std::erase_if(candidates, [&](const ModelCandidate& candidate) {
    return text::ascii_lower(text::trim_white_space(candidate.provider)) != folded &&
           !models::provider_eq(wanted, candidate.provider);
  });
}

}  // namespace kivo::routing
