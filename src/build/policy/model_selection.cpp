/*
 * Picks the model text a launch asks for, works out the model id and provider behind it, and hands
 * out fallbacks on demand. The primary candidate is resolved first and given to a
 * `ModelCandidates` object, which returns it before walking the profile's rules. Fallbacks go
 * through the same two paths as the primary: alias lookup or literal id. Candidates point into the
 * alias table and the iterator refers to the request, so the request must outlive both.
 */
#include "build/policy/model_selection.hpp"

#include "models/alias_resolution.hpp"
#include "routing/route_report.hpp"
#include "text/unicode.hpp"

namespace kivo::build::policy {
namespace {

// The token's model part, its qualifier as the constraint, and the
// qualifier (else a guess from the model) as the provider.
LaunchModel unaliased_model(std::string token, LaunchSource source) {
  models::QualifiedModel split = models::split_qualified_model(token);
  LaunchModel out;
  out.token = std::move(token);
  out.model_id = std::move(split.model);
  out.provider_constraint = split.provider;
  // A guessed provider is not copied into the constraint, so it informs the launch without binding
  // it.
  out.provider = split.provider ? split.provider : models::guess_provider(out.model_id);
  out.source = source;
  return out;
}

}  // namespace

LaunchModel literal_model(std::string token, LaunchSource source) { return unaliased_model(std::move(token), source); }

LaunchModel resolve_model_alias(std::string token, LaunchSource source, const models::AliasTable& aliases,
                                std::span<const models::CachedModel> rows) {
  const models::ModelAlias* alias = aliases.find(token);
  if (alias == nullptr) {
    return unaliased_model(std::move(token), source);
  }
  models::QualifiedModel split = models::split_qualified_model(token);
  LaunchModel out;
  if (std::optional<models::AliasTarget> target = models::resolve_alias_target(*alias, rows)) {
    out.model_id = std::move(target->model_id);
  } else {
    out.model_id = std::move(split.model);
    // The text quotes `token`, so it has to be built before the token is moved into the result
    // further down.
    out.warnings.push_back("model alias `" + token + "` did not resolve from cached catalog; using token as model id");
  }
  std::optional<std::string> declared = models::alias_declared_provider(*alias);
  // A provider declared by the alias outranks the qualifier written in the token. One that is
  // merely found through the rows or guessed from the id never becomes a constraint.
  out.provider_constraint = declared ? std::move(declared) : std::move(split.provider);
  std::optional<std::string> provider = models::alias_provider(*alias, rows);
  out.provider = provider ? std::move(provider) : models::guess_provider(out.model_id);
  out.token = std::move(token);
  out.alias = alias;
  out.source = source;
  return out;
}

Result<LaunchModel> resolve_launch_model(const LaunchPolicyRequest& request,
                                         const std::optional<std::string>& default_model,
                                         const config::AgentOverlay* overlay, std::span<const models::CachedModel> rows) {
  if (request.literal_model) {
    if (!request.model) {
      return error::invalid_config("literal model selection requires a model override");
    }
    return literal_model(*request.model, LaunchSource::Cli);
  }
  std::string token;
  LaunchSource source = LaunchSource::Unset;
  if (request.model) {
    token = *request.model;
    source = LaunchSource::Cli;
  } else if (overlay != nullptr && overlay->model) {
    token = *overlay->model;
    source = LaunchSource::Overlay;
  } else if (request.profile.model) {
    token = *request.profile.model;
    source = LaunchSource::Profile;
  } else if (default_model) {
    token = *default_model;
    source = LaunchSource::Project;
  }
  return resolve_model_alias(std::move(token), source, request.aliases, rows);
}

ModelCandidates::ModelCandidates(LaunchModel primary, const LaunchPolicyRequest& request,
                                 std::span<const models::CachedModel> rows)
    : m_request(request), m_rows(rows) {
  // Kept apart from `m_primary` because `next` gives the primary away, while later rules must
  // still be compared with it.
  m_primary_is_alias = primary.alias != nullptr;
  m_primary_token = std::string(text::trim_white_space(primary.token));
  m_primary = std::move(primary);
}

std::optional<LaunchModel> ModelCandidates::next() {
  if (m_primary) {
    std::optional<LaunchModel> out = std::move(m_primary);
    // Moving out of an optional leaves it engaged, so without the reset the next call would return
    // an emptied primary again.
    m_primary.reset();
    return out;
  }
  if (m_request.model) {
    return std::nullopt;
  }
  const std::vector<config::ModelPolicyRule>& rules = m_request.profile.model_policies;
  while (m_next_rule < rules.size()) {
    // The position advances before any check, so neither a skipped rule nor a returned one is
    // visited again by a later call.
    const config::ModelPolicyRule& rule = rules[m_next_rule++];
    if (rule.no_fallback || rule.match_kind == config::PolicyMatchKind::ModelGlob) {
      continue;
    }
    std::string value(text::trim_white_space(rule.match_value));
    // Kind and trimmed value form the key: alias `x` and model `x` are two candidates, while a
    // second alias `x` is dropped. Rules skipped above do not claim their value, so a later usable
    // rule with the same value still counts.
    if (value.empty() || !m_taken.emplace(rule.match_kind, value).second) {
      continue;
    }
    // The comparison is by token, not by resolved id. With alias `fast` standing for `m-1` as the
    // primary, a rule for alias `fast` is skipped, but one for model `m-1` is still offered.
    config::PolicyMatchKind primary_kind =
        m_primary_is_alias ? config::PolicyMatchKind::Alias : config::PolicyMatchKind::Model;
    if (rule.match_kind == primary_kind && value == m_primary_token) {
      continue;
    }
    // A `model` rule names an id, so it bypasses the alias table even when an alias has the same
    // name.
    if (rule.match_kind == config::PolicyMatchKind::Model) {
      return literal_model(std::move(value), LaunchSource::ProfileModelPolicy);
    }
    return resolve_model_alias(std::move(value), LaunchSource::ProfileModelPolicy, m_request.aliases, m_rows);
  }
  return std::nullopt;
}

ModelCandidates model_candidates(LaunchModel primary, const LaunchPolicyRequest& request,
                                 std::span<const models::CachedModel> rows) {
  return ModelCandidates(std::move(primary), request, rows);
}

void push_route_attempt(routing::RouteTrace& trace, std::string model_token, std::string canonical_model,
                        std::string model_source) {
  trace.model_attempts.push_back(routing::report::unrouted_model_attempt(
      std::move(model_token), std::move(canonical_model), std::move(model_source)));
}

}  // namespace kivo::build::policy
