#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/alias.hpp"
#include "models/availability.hpp"
#include "models/cached_model.hpp"
#include "types/harness.hpp"

// Resolving an alias to a model id and provider, and the providers an alias
// declares or implies.
namespace kivo::models {

// The provider a model id's own prefix names ("claude-" anthropic, "gpt-"
// openai, ...), judged on the Unicode-lowered id; none for others.
std::optional<std::string> guess_provider(std::string_view model_id);

struct QualifiedModel {
  std::string model;
  // ASCII-lowered.
  std::optional<std::string> provider;

  bool operator==(const QualifiedModel&) const = default;
};

// "provider/model" with blanks around the whole and both parts allowed;
// without a non-empty part on each side of the first '/', the trimmed token
// and no provider.
QualifiedModel split_qualified_model(std::string_view token);

// The alias's `provider` trimmed and ASCII-lowered, else a pinned model's
// qualifier; none for an `AutoResolve` alias without one.
std::optional<std::string> alias_declared_provider(const ModelAlias& alias);

// The `provider` as written, else (pinned kinds only) the pinned model's
// qualifier, else its guessed provider.
std::optional<std::string> alias_guessed_provider(const ModelAlias& alias);

struct AliasTarget {
  std::string model_id;
  std::string provider;

  bool operator==(const AliasTarget&) const = default;
};

// A pinned alias gives its model as written with its guessed provider
// ("unknown" without one), whatever the catalog holds. An `AutoResolve`
// alias chooses from `rows`; none when nothing qualifies.
std::optional<AliasTarget> resolve_alias_target(const ModelAlias& alias, std::span<const CachedModel> rows);

std::optional<std::string> resolve_alias_model_id(const ModelAlias& alias, std::span<const CachedModel> rows);

// The resolved target's provider, else the guessed one; none when it is not
// a known provider.
std::optional<std::string> alias_provider(const ModelAlias& alias, std::span<const CachedModel> rows);

// How a resolved alias's harness was chosen; only routing callers set more
// than `Unavailable`.
enum class HarnessSource : std::uint8_t { Explicit = 0, AutoDetected = 1, Unavailable = 2 };

// "explicit", "auto_detected", "unavailable".
std::string_view harness_source_json(HarnessSource source);

// An alias, or an ad-hoc model name, resolved to a model.
struct ResolvedModelAlias {
  std::string name;
  std::string model_id;
  std::string provider;
  std::vector<std::string> harness_candidates;
  std::optional<std::string> harness;
  std::optional<std::string> description;
  std::optional<std::string> prompting;
  std::optional<std::string> default_effort;
  // Set by the callers that route the model.
  std::optional<ModelAvailability> availability;
  std::optional<std::uint32_t> autocompact;
  std::optional<std::uint8_t> autocompact_pct;
  HarnessSource harness_source = HarnessSource::Unavailable;

  bool operator==(const ResolvedModelAlias&) const = default;
};

// The alias `name` of `table` resolved against `rows`, its hints copied;
// none when the name is absent or the target does not resolve. The alias's
// own harness is left to the callers that route it.
std::optional<ResolvedModelAlias> resolve_alias(std::string_view name, const AliasTable& table,
                                                std::span<const CachedModel> rows);

// The canonical names of a routing harness order, in its order, repeats kept.
std::vector<std::string> candidate_harness_names(std::span<const types::Harness> harness_order);

// The canonical name of the configured default harness, if any.
std::optional<std::string> selected_harness_name(std::optional<types::Harness> default_harness);

}  // namespace kivo::models
