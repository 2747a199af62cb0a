/*
 * Decides which models are shown by running each possible row through a chain of tiers, then adds
 * rows for declared models that no possible row offers. curate_model_rows drives the work: it
 * turns rows into normalised keys, cuts the tiers down to the chain that applies, prepares the
 * rules against the keys and calls evaluate_visibility. Later tiers override earlier ones, except
 * that a glob show cannot lift a hide. Rows that no rule matches share one fallback decision.
 * Prepared tiers and rules refer to the caller's tiers, which must outlive them.
 */
#include "models/visibility.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "models/catalog_choice.hpp"
#include "models/harness_model_id.hpp"
#include "text/unicode.hpp"

namespace kivo::models {
namespace {

// prepare_tier_rule walks this list to give exact rules their keys. A harness missing from it
// would get no key, and no exact rule could match its rows.
constexpr std::array<types::Harness, 5> k_curation_harnesses = {types::Harness::Claude, types::Harness::Codex,
                                                         types::Harness::Pi, types::Harness::Opencode,
                                                         types::Harness::Cursor};

// Inside one tier the strongest matching rule decides.
enum class RuleStrength : std::uint8_t { None = 0, GlobShow = 1, GlobHide = 2, ExactShow = 3, ExactHide = 4 };

RuleStrength strength_of(const PreparedTierRule& rule, bool show) {
  if (rule.glob) {
    return show ? RuleStrength::GlobShow : RuleStrength::GlobHide;
  }
  return show ? RuleStrength::ExactShow : RuleStrength::ExactHide;
}

// The order of rules inside a tier has no effect. With show "m-*" and hide "m-1", row "m-1" meets
// strengths 1 and 4 and is hidden; with show "m-1" and hide "m-*" it meets 3 and 2 and is shown.
RuleStrength strongest_match(const PreparedTier& tier, const RowMatchKey& row) {
  RuleStrength best = RuleStrength::None;
  for (const PreparedTierRule& rule : tier.show) {
    if (rule_matches(rule, row)) {
      best = std::max(best, strength_of(rule, true));
    }
  }
  for (const PreparedTierRule& rule : tier.hide) {
    if (rule_matches(rule, row)) {
      best = std::max(best, strength_of(rule, false));
    }
  }
  return best;
}

// The tiers from the last one that does not inherit to the end.
std::span<const CuratedTier> chain_of(std::span<const CuratedTier> tiers) {
  // For tiers A, B and C where only B does not inherit, the chain is B, C. The index runs one
  // ahead of the element, so the unsigned counter can stop at zero.
  for (std::size_t i = tiers.size(); i > 0; --i) {
    if (!tiers[i - 1].inherit) {
      return tiers.subspan(i - 1);
    }
  }
  return tiers;
}

// A row that no rule matched: the last default of the chain, else hidden by
// the last project or local tier that lists shown models, else shown.
VisibilityDecision unmatched_decision(std::span<const PreparedTier> chain) {
  // This loop covers the whole chain before the next one starts, so a default in an early tier
  // still beats a list of shown models in a later tier.
  for (std::size_t i = chain.size(); i > 0; --i) {
    const CuratedTier& tier = chain[i - 1].tier.get();
    if (tier.default_action) {
      Visibility decision = *tier.default_action == DefaultAction::Show ? Visibility::Shown : Visibility::Hidden;
      return {decision, tier.scope};
    }
  }
  for (std::size_t i = chain.size(); i > 0; --i) {
    const CuratedTier& tier = chain[i - 1].tier.get();
    // The user's show rules never make an allow-list.
    if (tier.scope != TierScope::User && !tier.show.empty()) {
      return {Visibility::Hidden, tier.scope};
    }
  }
  // No tier took this decision, so it carries no scope.
  return {Visibility::Shown, std::nullopt};
}

// An absent provider stays absent; as an empty text it would compare like a provider of its own.
std::optional<std::string> norm_provider(const std::optional<std::string>& provider) {
  if (!provider) {
    return std::nullopt;
  }
  return normalize_provider(*provider);
}

// Why a declaration cannot be honoured on its harness, if it cannot.
std::optional<std::string> declaration_problem(const CompiledTierRule& rule, const CuratedTier& tier,
                                               types::Harness harness) {
  const std::optional<ProviderPrefix> prefix = split_provider_prefix(rule.model);
  // Stays empty while nothing is wrong. The cases below fill in only the end of the message, and
  // the return after the switch adds path, harness and model.
  std::string_view reason;
  switch (harness) {
    case types::Harness::Cursor:
      if (rule.provider) {
        return fmt::format("{}: Cursor declaration `{}` cannot have a provider", tier.path.string(), rule.model);
      }
      return std::nullopt;
    case types::Harness::Claude:
    case types::Harness::Codex: {
      // Read without a check, so the descriptors of both harnesses must name a native provider.
      std::string_view native = *types::descriptor(harness).native_provider;
      if (rule.provider && !provider_eq(*rule.provider, native)) {
        reason = "has a provider incompatible with its native harness";
      } else if (prefix && !provider_eq(prefix->provider, native)) {
        reason = "has a qualified provider incompatible with its native harness";
      }
      break;
    }
    case types::Harness::Pi:
    case types::Harness::Opencode:
      // Model "a/m" with provider "b" is refused, while "a/m" without a provider and "m" with
      // provider "b" both pass.
      if (rule.provider && prefix && !provider_eq(prefix->provider, *rule.provider)) {
        reason = "has conflicting provider and qualified model values";
      }
      break;
  }
  if (reason.empty()) {
    return std::nullopt;
  }
  return fmt::format("{}: declared {} model `{}` {}", tier.path.string(), types::descriptor(harness).name, rule.model,
                     reason);
}

// The row a declaration stands for.
RowMatchInput declared_row(const CompiledTierRule& rule, types::Harness harness) {
  const std::optional<std::string_view> native = types::descriptor(harness).native_provider;
  // A Cursor model is not split, so a '/' in it stays part of the model.
  const std::optional<ProviderPrefix> prefix =
      harness == types::Harness::Cursor ? std::nullopt : split_provider_prefix(rule.model);
  std::optional<std::string> provider;
  // declaration_problem runs first and refuses sources that disagree, so this order chooses
  // between spellings of one provider or fills in a missing one.
  if (native) {
    provider = std::string(*native);
  } else if (prefix) {
    provider = std::string(prefix->provider);
  } else {
    provider = rule.provider;
  }
  std::string model_id = prefix ? std::string(prefix->model) : rule.model;
  // A declared "a/m" is passed on as "m" for a harness with a native provider and as "a/m" for the
  // others.
  std::string_view token = native ? std::string_view(model_id) : std::string_view(rule.model);
  HarnessModelId id = harness_model_id(harness, token, std::nullopt, std::nullopt, rule.provider, provider);
  // The token may be a view of model_id, so model_id is moved only after the call that reads the
  // token.
  return RowMatchInput{std::move(id.model), std::move(model_id), std::move(provider), harness};
}

// Two absent providers count as the same; an absent and a present one do not.
bool same_row_provider(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return provider_eq(*a, *b);
}

// Compares normalised ids, so "m-1.5" and "m-1-5" on the same harness and provider count as one
// row.
bool already_output(const std::vector<CuratedModelRow>& rows, const RowMatchInput& row) {
  return std::any_of(rows.begin(), rows.end(), [&](const CuratedModelRow& out) {
    return out.harness == row.harness && model_id_eq(out.harness_model_id, row.harness_model_id) &&
           same_row_provider(out.provider, row.provider);
  });
}

}  // namespace

// Two forms of each id are kept because rules compare in two ways. Exact keys use the norm form
// with dots as dashes; globs are only lower-cased, so they need the lower form, where "m-1.5"
// keeps its dot.
RowMatchKey prepare_row_match_key(const RowMatchInput& input) {
  RowMatchKey key;
  key.harness_model_id = input.harness_model_id;
  key.model_id = input.model_id;
  key.provider = input.provider;
  key.harness = input.harness;
  key.harness_model_norm = normalize_model_id(input.harness_model_id);
  key.model_norm = normalize_model_id(input.model_id);
  key.harness_model_lower = text::unicode_lower(input.harness_model_id);
  key.model_lower = text::unicode_lower(input.model_id);
  key.provider_norm = norm_provider(input.provider);
  return key;
}

// Needs the complete set of row keys, because the hits worked out at the end depend on all rows.
// The result keeps a reference to `rule`, which must outlive it.
PreparedTierRule prepare_tier_rule(const CompiledTierRule& rule, std::span<const RowMatchKey> rows) {
  PreparedTierRule out{norm_provider(rule.provider), std::nullopt, std::cref(rule), {}, {}};
  // A glob leaves keys and hits empty; rule_matches tests the glob before it would look at either.
  if (rule.is_glob) {
    out.glob = text::unicode_lower(rule.model);
    return out;
  }
  const std::optional<ProviderPrefix> prefix = split_provider_prefix(rule.model);
  for (types::Harness harness : k_curation_harnesses) {
    if (rule.harness && *rule.harness != harness) {
      continue;
    }
    const std::optional<std::string_view> native = types::descriptor(harness).native_provider;
    if (native && prefix) {
      // A qualified model stands for a native harness's model only under
      // that harness's own provider.
      if (!provider_eq(prefix->provider, *native) || (rule.provider && !provider_eq(*rule.provider, prefix->provider))) {
        // Without a key the rule cannot match on this harness, though it may still get keys for
        // others.
        continue;
      }
      out.keys.emplace(harness, normalize_model_id(prefix->model));
    } else {
      // Takes the whole model text, also a qualified one on a harness without a native provider:
      // "a/m" has the key "a/m" for Pi but "m" for a harness native to "a".
      out.keys.emplace(harness, normalize_model_id(rule.model));
    }
  }
  // A hit means that some row carries the key as its harness model id, and rule_matches then
  // ignores plain model ids on that harness. Take rule "m" and two rows with model id "m", whose
  // harness model ids are "m" and "a/m": the first is a hit, so the rule matches it alone. Without
  // that first row, the rule would match "a/m" through its model id.
  for (const auto& [harness, key] : out.keys) {
    const bool hit = std::any_of(rows.begin(), rows.end(), [&](const RowMatchKey& row) {
      return row.harness == harness && row.harness_model_norm == key &&
             (!out.provider_norm || row.provider_norm == out.provider_norm);
    });
    if (hit) {
      out.harness_model_hits.insert(harness);
    }
  }
  return out;
}

bool rule_matches(const PreparedTierRule& rule, const RowMatchKey& row) {
  const CompiledTierRule& compiled = rule.rule.get();
  if (compiled.harness && *compiled.harness != row.harness) {
    return false;
  }
  // A rule that names a provider does not match a row without one.
  if (rule.provider_norm && (!row.provider_norm || *row.provider_norm != *rule.provider_norm)) {
    return false;
  }
  if (rule.glob) {
    return glob_match(*rule.glob, row.harness_model_lower) || glob_match(*rule.glob, row.model_lower);
  }
  auto key = rule.keys.find(row.harness);
  if (key == rule.keys.end()) {
    return false;
  }
  if (rule.harness_model_hits.contains(row.harness)) {
    return key->second == row.harness_model_norm;
  }
  return key->second == row.harness_model_norm || key->second == row.model_norm;
}

// Walks the tiers in order and leaves the verdict unset when no rule matches, so the caller can
// apply its fallback. If the first tier hides "m-1" and the second shows "m-*", the row stays
// hidden with the first tier's scope; an exact show of "m-1" in the second tier would show it with
// the second tier's scope.
ChainVerdict evaluate_visibility(std::span<const PreparedTier> chain, const RowMatchKey& row) {
  ChainVerdict running;
  for (const PreparedTier& tier : chain) {
    const TierScope scope = tier.tier.get().scope;
    switch (strongest_match(tier, row)) {
      case RuleStrength::None:
        break;
      case RuleStrength::GlobShow:
        // A glob show never undoes an earlier hide, nor takes its scope.
        if (running.verdict != Visibility::Hidden) {
          // An unset verdict gets here too, so a glob show can give a row its first verdict. Over
          // an earlier show it replaces the scope.
          running = {Visibility::Shown, scope};
        }
        break;
      case RuleStrength::ExactShow:
        running = {Visibility::Shown, scope};
        break;
      case RuleStrength::GlobHide:
      case RuleStrength::ExactHide:
        // Either kind of hide replaces an earlier show, even an exact one.
        running = {Visibility::Hidden, scope};
        break;
    }
  }
  return running;
}

CurationResult curate_model_rows(std::span<const CuratedTier> tiers, std::span<const PossibleModelRow> rows,
                                 const std::optional<std::set<types::Harness>>& permitted) {
  // Every row and rule is brought into its compared form once, before any
  // matching.
  std::vector<RowMatchKey> keys;
  // Keys stand in the order of `rows`, one for one; the loop further down pairs them by index.
  keys.reserve(rows.size());
  for (const PossibleModelRow& row : rows) {
    keys.push_back(prepare_row_match_key(row_match_input(row.harness_model_id, row.model_id, row.provider, row.harness)));
  }
  std::vector<PreparedTier> chain;
  for (const CuratedTier& tier : chain_of(tiers)) {
    PreparedTier prepared{{}, {}, std::cref(tier)};
    prepared.show.reserve(tier.show.size());
    for (const CompiledTierRule& rule : tier.show) {
      // Prepared only once `keys` is complete, since a missing key could change which rows the
      // rule matches.
      prepared.show.push_back(prepare_tier_rule(rule, keys));
    }
    prepared.hide.reserve(tier.hide.size());
    for (const CompiledTierRule& rule : tier.hide) {
      prepared.hide.push_back(prepare_tier_rule(rule, keys));
    }
    chain.push_back(std::move(prepared));
  }

  CurationResult result;
  result.rows.reserve(rows.size());
  // Depends on the tiers alone, so one value serves all unmatched rows.
  const VisibilityDecision unmatched = unmatched_decision(chain);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowMatchKey& key = keys[i];
    CuratedModelRow out{key.harness_model_id, key.model_id, key.provider, key.harness, rows[i], unmatched,
                        ListRowKind::Possible};
    ChainVerdict verdict = evaluate_visibility(chain, key);
    if (verdict.verdict) {
      out.curated = {*verdict.verdict, verdict.scope};
      // Both marks a possible row that a rule also decided, whether it ended shown or hidden.
      out.origin = ListRowKind::Both;
    }
    // Hidden rows stay in the result with their decision, so a reader must look at `curated`
    // before showing a row.
    result.rows.push_back(std::move(out));
  }

  // A scope warning is given once per model, harness and provider.
  std::set<std::tuple<std::string, types::Harness, std::optional<std::string>>> scope_warned;
  for (const PreparedTier& prepared : chain) {
    const CuratedTier& tier = prepared.tier.get();
    for (const PreparedTierRule& show : prepared.show) {
      const CompiledTierRule& rule = show.rule.get();
      // Only an exact show rule that names its harness can stand for a row by itself; a glob or a
      // rule for every harness does not point to a single one. A rule that matches a possible row
      // has already had its effect above.
      if (show.glob || !rule.harness ||
          std::any_of(keys.begin(), keys.end(), [&](const RowMatchKey& key) { return rule_matches(show, key); })) {
        continue;
      }
      const types::Harness harness = *rule.harness;
      // Tested before the declaration itself, so a rule outside the scope yields at most the scope
      // warning and no row.
      if (permitted && !permitted->contains(harness)) {
        // The set's key is normalised, so "M-1.5" in one tier and "m-1-5" in another give one
        // warning, with the path of the tier that comes first in the chain.
        if (scope_warned.emplace(normalize_model_id(rule.model), harness, norm_provider(rule.provider)).second) {
          result.warnings.push_back(fmt::format("{}: declared {} model `{}` is outside the enabled harness scope",
                                                tier.path.string(), types::descriptor(harness).name, rule.model));
        }
        continue;
      }
      if (std::optional<std::string> problem = declaration_problem(rule, tier, harness)) {
        // Not held back by scope_warned, so the same problem in two tiers is reported for both.
        result.warnings.push_back(std::move(*problem));
        continue;
      }
      RowMatchInput row = declared_row(rule, harness);
      // The declared row is judged by the whole chain, so a hide in its own tier or a later one
      // can still keep it out.
      ChainVerdict verdict = evaluate_visibility(chain, prepare_row_match_key(row));
      // An unset verdict fails this test as well. The rows searched include those added by earlier
      // turns of this loop, so a model declared in two tiers is added once.
      if (verdict.verdict != Visibility::Shown || already_output(result.rows, row)) {
        continue;
      }
      // There is no possible row to attach, hence the nullopt. The scope is that of the tier whose
      // rule decided last, which need not be the tier that declared the model.
      result.rows.push_back(CuratedModelRow{std::move(row.harness_model_id), std::move(row.model_id),
                                            std::move(row.provider), harness, std::nullopt,
                                            VisibilityDecision{Visibility::Shown, verdict.scope},
                                            ListRowKind::Declared});
    }
  }
  return result;
}

}  // namespace kivo::models
