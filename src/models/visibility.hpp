#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "models/curated_tier.hpp"
#include "models/listed_model.hpp"
#include "models/names.hpp"
#include "types/harness.hpp"

// Which listed harness models the curated tiers show or hide, and which
// models a tier declares although no harness lists them. Pure: no file, no
// clock, nothing kept between calls.
namespace kivo::models {

// A row in the form the rules compare against, made once per row.
struct RowMatchKey {
  std::string harness_model_id;
  std::string model_id;
  std::optional<std::string> provider;
  types::Harness harness = types::Harness::Claude;
  std::string harness_model_norm;            // `normalize_model_id`
  std::string model_norm;                    // `normalize_model_id`
  std::string harness_model_lower;           // Unicode lower-casing only
  std::string model_lower;                   // Unicode lower-casing only
  std::optional<std::string> provider_norm;  // `normalize_provider`

  bool operator==(const RowMatchKey&) const = default;
};

RowMatchKey prepare_row_match_key(const RowMatchInput& input);

// A rule in the form it matches in, made once per call.
struct PreparedTierRule {
  std::optional<std::string> provider_norm;
  // The lower-cased pattern of a glob rule; none for an exact rule.
  std::optional<std::string> glob;
  std::reference_wrapper<const CompiledTierRule> rule;
  // The harnesses on which an exact rule names a harness model id that
  // some row of that harness really has: there it matches only that id.
  std::set<types::Harness> harness_model_hits;
  // The normalised model text an exact rule stands for, per harness.
  std::map<types::Harness, std::string> keys;
};

// `rows` are the keys of every row of the call.
PreparedTierRule prepare_tier_rule(const CompiledTierRule& rule, std::span<const RowMatchKey> rows);

bool rule_matches(const PreparedTierRule& rule, const RowMatchKey& row);

struct PreparedTier {
  std::vector<PreparedTierRule> show;
  std::vector<PreparedTierRule> hide;
  std::reference_wrapper<const CuratedTier> tier;
};

enum class Visibility : std::uint8_t { Shown = 0, Hidden = 1 };

// The verdict of the chain for one row: none when no rule matched it, and
// then no scope.
struct ChainVerdict {
  std::optional<Visibility> verdict;
  std::optional<TierScope> scope;

  bool operator==(const ChainVerdict&) const = default;
};

// Later tiers override earlier ones, except that a glob show never undoes
// an earlier hide.
ChainVerdict evaluate_visibility(std::span<const PreparedTier> chain, const RowMatchKey& row);

struct VisibilityDecision {
  Visibility decision = Visibility::Shown;
  // The tier that decided; none when nothing did (the row is then shown).
  std::optional<TierScope> tier;

  bool operator==(const VisibilityDecision&) const = default;
};

enum class ListRowKind : std::uint8_t {
  Possible = 0,  // listed, matched by no rule of the chain
  Both = 1,      // listed, matched by a rule of the chain
  Declared = 2,  // declared by a tier file, listed by no harness
};

struct CuratedModelRow {
  std::string harness_model_id;
  std::string model_id;
  std::optional<std::string> provider;
  types::Harness harness = types::Harness::Claude;
  // The listed row, whole; none for a declared row.
  std::optional<PossibleModelRow> possible;
  VisibilityDecision curated;
  ListRowKind origin = ListRowKind::Possible;

  bool operator==(const CuratedModelRow&) const = default;
};

struct CurationResult {
  // One per input row in input order, then the declared rows.
  std::vector<CuratedModelRow> rows;
  // Declarations that cannot be honoured, in the order found.
  std::vector<std::string> warnings;
};

// `tiers` in the order user, project, local (as loaded); `permitted` is the
// set of harnesses the project's targets allow, none for every harness.
CurationResult curate_model_rows(std::span<const CuratedTier> tiers, std::span<const PossibleModelRow> rows,
                                 const std::optional<std::set<types::Harness>>& permitted);

}  // namespace kivo::models
