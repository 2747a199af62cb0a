#pragma once

// Which "provider/model" texts of a harness name the requested model, which
// of them satisfy the provider constraint, and which one to choose. The
// three entry points differ only in where their texts come from.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::routing {

struct ModelCandidate {
  std::string provider;  // the text before the first '/', exactly as listed
  std::string slug;      // the whole listed text

  bool operator==(const ModelCandidate&) const = default;
};

struct RankedCandidates {
  std::vector<std::string> candidate_slugs;  // every match, in byte order
  std::vector<std::string> filtered_slugs;   // the matches that satisfy the constraint, in byte order
  std::optional<std::string> chosen;         // none when no match satisfies the constraint

  bool operator==(const RankedCandidates&) const = default;
};

// `provider_order` is the router's provider list; empty means no order.
// `preferred` is trimmed here; blank or "unknown" counts as none.
RankedCandidates rank_catalog_candidates(std::string_view model_token, std::optional<std::string_view> constraint,
                                         std::optional<std::string_view> preferred,
                                         std::span<const std::string> provider_order,
                                         std::span<const std::string> catalog_ids);
RankedCandidates rank_opencode_candidates(std::string_view model_token, std::optional<std::string_view> constraint,
                                          std::optional<std::string_view> preferred,
                                          std::span<const std::string> provider_order,
                                          std::span<const std::string> model_slugs);
RankedCandidates rank_pi_candidates(std::string_view model_token, std::optional<std::string_view> constraint,
                                    std::optional<std::string_view> preferred,
                                    std::span<const std::string> provider_order,
                                    const std::set<std::string>& model_slugs);

// A stable sort: by the ordering constraint when there is one, else by the
// provider order when it is not empty, else by the normalised provider.
void sort_candidates(std::vector<ModelCandidate>& candidates, std::optional<std::string_view> constraint,
                     std::optional<std::string_view> preferred, std::span<const std::string> provider_order);

// Strict "goes before" tests, one per ordering of `sort_candidates`.
bool compare_by_constraint(const ModelCandidate& a, const ModelCandidate& b, std::string_view constraint);
bool compare_by_provider_order(const ModelCandidate& a, const ModelCandidate& b,
                               std::optional<std::string_view> preferred,
                               std::span<const std::string> provider_order);
bool compare_by_provider(const ModelCandidate& a, const ModelCandidate& b, std::optional<std::string_view> preferred);

// The index of the first entry whose normalised provider equals that of
// `provider`; none when there is none.
std::optional<std::size_t> preference_position(std::string_view provider,
                                               std::span<const std::string> provider_order);

// False only for a provider that is a longer spelling of `preferred`'s
// provider (openai-codex against openai).
bool provider_matches(std::string_view provider, std::optional<std::string_view> preferred);

}  // namespace kivo::routing
