/*
 * Works out which model id and provider an alias stands for. `resolve_alias_target` is the centre:
 * a pinned model is answered from the alias alone, while an `AutoResolve` alias is matched against
 * the catalog rows by `auto_resolve`. Providers come from the alias's own field, then a
 * "provider/model" qualifier, then a guess from the id's prefix. `resolve_alias_model_id`,
 * `alias_provider` and `resolve_alias` build on that target; the functions keep no state and only
 * read the rows.
 */
#include "models/alias_resolution.hpp"

#include <array>
#include <utility>

#include "models/catalog_choice.hpp"
#include "models/names.hpp"
#include "text/unicode.hpp"

namespace kivo::models {
namespace {

// First match decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> k_provider_prefixes = {{
    {"claude-", "anthropic"},
    {"gpt-", "openai"},
    {"o1", "openai"},
    {"o3", "openai"},
    {"o4", "openai"},
    {"codex-", "openai"},
    {"gemini", "google"},
    {"llama", "meta"},
    {"mistral", "mistral"},
    {"codestral", "mistral"},
    {"deepseek", "deepseek"},
    {"command", "cohere"},
}};

// The pinned model of `Pinned` and `PinnedMatch`; null for `AutoResolve`.
const std::string* pinned_model(const AliasSpec& spec) {
  // The result points into `spec`, so it must not be used after the alias is gone.
  if (const auto* pinned = std::get_if<AliasSpec::Pinned>(&spec.value)) {
    return &pinned->model;
  }
  if (const auto* pinned = std::get_if<AliasSpec::PinnedMatch>(&spec.value)) {
    return &pinned->model;
  }
  return nullptr;
}

// Needs a `provider` member in each kind of the variant. The spelled-out return type matters:
// without it the lambda would return a copy and the reference would dangle.
const std::optional<std::string>& spec_provider(const AliasSpec& spec) {
  return std::visit([](const auto& variant) -> const std::optional<std::string>& { return variant.provider; },
                    spec.value);
}

}  // namespace

// The prefix must stand at the very start: "O3-mini" is lowered and gives "openai", but
// "openai/o3-mini" gives none.
std::optional<std::string> guess_provider(std::string_view model_id) {
  std::string lowered = text::unicode_lower(model_id);
  for (const auto& [prefix, provider] : k_provider_prefixes) {
    if (lowered.starts_with(prefix)) {
      return std::string(provider);
    }
  }
  return std::nullopt;
}

// " OpenAI / GPT-x " gives model "GPT-x" and provider "openai"; only the provider is lowered. With
// "a/b/c" the model is "b/c", and "/x" stays whole without a provider.
QualifiedModel split_qualified_model(std::string_view token) {
  std::string_view trimmed = text::trim_white_space(token);
  std::size_t slash = trimmed.find('/');
  if (slash != std::string_view::npos) {
    std::string_view provider = text::trim_white_space(trimmed.substr(0, slash));
    std::string_view model = text::trim_white_space(trimmed.substr(slash + 1));
    if (!provider.empty() && !model.empty()) {
      return QualifiedModel{std::string(model), text::ascii_lower(provider)};
    }
  }
  return QualifiedModel{std::string(trimmed), std::nullopt};
}

// Unlike `alias_guessed_provider`, this does not fall back on the id's prefix: a pinned "gpt-x"
// without `provider` gives none.
std::optional<std::string> alias_declared_provider(const ModelAlias& alias) {
  if (const std::optional<std::string>& provider = spec_provider(alias.spec)) {
    return text::ascii_lower(text::trim_white_space(*provider));
  }
  if (const std::string* model = pinned_model(alias.spec)) {
    return split_qualified_model(*model).provider;
  }
  return std::nullopt;
}

std::optional<std::string> alias_guessed_provider(const ModelAlias& alias) {
  if (const std::optional<std::string>& provider = spec_provider(alias.spec)) {
    // Returned without trimming or lowering, whereas a qualifier found below arrives lowered.
    return provider;
  }
  const std::string* model = pinned_model(alias.spec);
  if (model == nullptr) {
    return std::nullopt;
  }
  if (std::optional<std::string> qualifier = split_qualified_model(*model).provider) {
    return qualifier;
  }
  return guess_provider(*model);
}

// The pinned branch returns before `rows` is looked at, so it works with an empty catalog. The
// qualifier stays in the id: "openai/gpt-x" gives that whole text as `model_id` and "openai" as
// provider.
std::optional<AliasTarget> resolve_alias_target(const ModelAlias& alias, std::span<const CachedModel> rows) {
  if (const std::string* model = pinned_model(alias.spec)) {
    return AliasTarget{*model, alias_guessed_provider(alias).value_or("unknown")};
  }
  // `pinned_model` gave null, which leaves `AutoResolve` as the only kind `std::get` can meet
  // here.
  const auto& automatic = std::get<AliasSpec::AutoResolve>(alias.spec.value);
  std::optional<std::string> id = auto_resolve(automatic.provider, automatic.match, automatic.exclude, rows);
  if (!id) {
    return std::nullopt;
  }
  if (automatic.provider) {
    return AliasTarget{std::move(*id), *automatic.provider};
  }
  // Without a `provider` in the alias, the chosen row supplies it. If several rows share the id,
  // the first one in `rows` order decides.
  for (const CachedModel& row : rows) {
    if (row.id == *id) {
      return AliasTarget{std::move(*id), row.provider};
    }
  }
  return AliasTarget{std::move(*id), "unknown"};
}

std::optional<std::string> resolve_alias_model_id(const ModelAlias& alias, std::span<const CachedModel> rows) {
  std::optional<AliasTarget> target = resolve_alias_target(alias, rows);
  if (!target) {
    return std::nullopt;
  }
  return std::move(target->model_id);
}

// The else branch is reached only by an `AutoResolve` alias that found no model, so there the
// guess is just its `provider` field, if set.
std::optional<std::string> alias_provider(const ModelAlias& alias, std::span<const CachedModel> rows) {
  std::optional<std::string> provider;
  if (std::optional<AliasTarget> target = resolve_alias_target(alias, rows)) {
    provider = std::move(target->provider);
  } else {
    provider = alias_guessed_provider(alias);
  }
  // Applied after both branches, so a provider written in the alias is filtered as well.
  if (provider && !is_known_provider(*provider)) {
    return std::nullopt;
  }
  return provider;
}

std::string_view harness_source_json(HarnessSource source) {
  switch (source) {
    case HarnessSource::Explicit:
      return "explicit";
    case HarnessSource::AutoDetected:
      return "auto_detected";
    case HarnessSource::Unavailable:
      break;
  }
  // Also the answer for a value outside the enumerators.
  return "unavailable";
}

// An absent name and an alias that finds no model both give none, so callers cannot tell them
// apart from the result.
std::optional<ResolvedModelAlias> resolve_alias(std::string_view name, const AliasTable& table,
                                                std::span<const CachedModel> rows) {
  const ModelAlias* alias = table.find(name);
  if (alias == nullptr) {
    return std::nullopt;
  }
  std::optional<AliasTarget> target = resolve_alias_target(*alias, rows);
  if (!target) {
    return std::nullopt;
  }
  // `harness`, `harness_candidates`, `availability` and `harness_source` keep their defaults. The
  // hints are copied, so the result does not depend on the table's lifetime.
  ResolvedModelAlias resolved;
  resolved.name = std::string(name);
  resolved.model_id = std::move(target->model_id);
  resolved.provider = std::move(target->provider);
  resolved.description = alias->description;
  resolved.prompting = alias->prompting;
  resolved.default_effort = alias->default_effort;
  resolved.autocompact = alias->autocompact;
  resolved.autocompact_pct = alias->autocompact_pct;
  return resolved;
}

// Takes names from the same descriptor field as `selected_harness_name`, so the results of the two
// can be compared as text.
std::vector<std::string> candidate_harness_names(std::span<const types::Harness> harness_order) {
  std::vector<std::string> names;
  names.reserve(harness_order.size());
  for (types::Harness harness : harness_order) {
    names.emplace_back(types::descriptor(harness).name);
  }
  return names;
}

std::optional<std::string> selected_harness_name(std::optional<types::Harness> default_harness) {
  if (!default_harness) {
    return std::nullopt;
  }
  return std::string(types::descriptor(*default_harness).name);
}

}  // namespace kivo::models
