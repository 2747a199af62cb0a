/*
 * Resolves a name as a glob in three steps: it builds the pattern, gathers catalog rows that the
 * table's aliases could choose, then sorts them and takes the first. The alias whose name prefixes
 * the given one plays two parts: when pinned it widens the gathering to its provider's rows, and
 * afterwards it lends its hints to the result. Rows are passed around as pointers into the
 * caller's span, so the span must stay unchanged during the call.
 */
#include "models/model_pattern.hpp"

#include <unordered_set>
#include <vector>

#include "models/catalog_choice.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"

namespace kivo::models {
namespace {

// Rows gathered for a pattern, each id once: the first row found for an id stays.
class PatternCandidates {
 public:
  // The set holds views of the rows' own id strings, so the rows must outlive this object.
  void add(const CachedModel& row) {
    if (m_ids.insert(row.id).second) {
      m_rows.push_back(&row);
    }
  }
  std::vector<const CachedModel*>& rows() { return m_rows; }

 private:
  std::unordered_set<std::string_view> m_ids;
  std::vector<const CachedModel*> m_rows;
};

// The pinned model and provider filter of a pinned alias: its provider as
// written, else the provider its model's name implies.
struct PinnedFilter {
  const std::string* model = nullptr;
  std::optional<std::string> provider;
};

// None for an AutoResolve alias. A filter whose provider stays empty lets rows of every provider
// through.
std::optional<PinnedFilter> pinned_filter(const ModelAlias& alias) {
  auto make = [](const std::string& model, const std::optional<std::string>& provider) {
    return PinnedFilter{&model, provider ? provider : guess_provider(model)};
  };
  if (const auto* pinned = std::get_if<AliasSpec::Pinned>(&alias.spec.value)) {
    return make(pinned->model, pinned->provider);
  }
  if (const auto* pinned = std::get_if<AliasSpec::PinnedMatch>(&alias.spec.value)) {
    return make(pinned->model, pinned->provider);
  }
  return std::nullopt;
}

}  // namespace

const AliasTable::Entry* alias_for_model_prefix(std::string_view model_name, const AliasTable& table) {
  const AliasTable::Entry* best = nullptr;
  for (const AliasTable::Entry& entry : table) {
    const std::string& alias_name = entry.first;
    // The size test also keeps the read at alias_name.size() in bounds. With aliases "fast" and
    // "fast-2", the name "fast-2-mini" takes "fast-2", while the name "fast-2" takes "fast",
    // because an alias equal to the name does not count.
    if (!alias_name.empty() && alias_name.size() < model_name.size() && model_name.starts_with(alias_name) &&
        model_name[alias_name.size()] == '-' && (best == nullptr || alias_name.size() > best->first.size())) {
      best = &entry;
    }
  }
  return best;
}

std::optional<ResolvedModelAlias> alias_from_model_pattern(std::string_view name, const AliasTable& table,
                                                           std::span<const CachedModel> rows) {
  // Built by appends: the operator+ chain trips a false -Wrestrict in g++ 12.
  std::string pattern;
  // A name without a star is searched for anywhere in an id: "mini" becomes "*mini*". With a star
  // it is used as written, so "mini*" must match from the start of the id.
  if (name.find('*') == std::string_view::npos) {
    pattern.reserve(name.size() + 2);
    pattern += '*';
    pattern += name;
    pattern += '*';
  } else {
    pattern = name;
  }
  // The prefix is sought in the name as given, since the pattern may begin with an added star.
  const AliasTable::Entry* prefix = alias_for_model_prefix(name, table);
  std::optional<PinnedFilter> prefix_pinned = prefix ? pinned_filter(prefix->second) : std::nullopt;

  PatternCandidates gathered;
  // This pass runs before the aliases' own selections, so its row is the one kept when both passes
  // offer the same id.
  if (prefix_pinned) {
    // Every row of the pinned alias's provider: "-latest" ids count here.
    for (const CachedModel& row : rows) {
      if (glob_match(pattern, row.id) &&
          (!prefix_pinned->provider || catalog_provider_matches(row.provider, *prefix_pinned->provider))) {
        gathered.add(row);
      }
    }
  }
  // A plain Pinned alias selects nothing in this loop; its provider's rows come in only through
  // the prefix pass above.
  for (const auto& [alias_name, alias] : table) {
    std::vector<const CachedModel*> selected;
    if (const auto* automatic = std::get_if<AliasSpec::AutoResolve>(&alias.spec.value)) {
      selected = auto_resolve_candidates(automatic->provider, automatic->match, automatic->exclude, rows);
    } else if (const auto* matched = std::get_if<AliasSpec::PinnedMatch>(&alias.spec.value)) {
      std::optional<std::string> provider = matched->provider ? matched->provider : guess_provider(matched->model);
      selected = auto_resolve_candidates(provider, matched->match, matched->exclude, rows);
    }
    for (const CachedModel* row : selected) {
      if (glob_match(pattern, row->id)) {
        gathered.add(*row);
      }
    }
  }
  std::vector<const CachedModel*>& candidates = gathered.rows();
  if (candidates.empty()) {
    return std::nullopt;
  }
  sort_by_resolution_order(candidates);
  const CachedModel& chosen = *candidates.front();

  ResolvedModelAlias resolved;
  resolved.name = std::string(name);
  resolved.model_id = chosen.id;
  resolved.provider = text::ascii_lower(chosen.provider);
  // Reads the lower-cased provider stored just above, so that assignment has to come first.
  resolved.harness_candidates = candidate_harness_names(types::harness_order_for_provider(resolved.provider));
  resolved.description = chosen.description;
  if (prefix != nullptr) {
    const ModelAlias& hints = prefix->second;
    resolved.prompting = hints.prompting;
    if (prefix_pinned) {
      resolved.default_effort = hints.default_effort;
      resolved.autocompact = hints.autocompact;
      resolved.autocompact_pct = hints.autocompact_pct;
    }
  }
  return resolved;
}

}  // namespace kivo::models
