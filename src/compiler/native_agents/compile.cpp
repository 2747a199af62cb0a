/*
 * Works out which model id an agent gets on each target harness. compile_agent picks the harnesses
 * from the selection and the filter and calls compile_native for each; that walks the candidates
 * in order of preference, resolves each token through aliases and catalog, and asks the router's
 * host for a route until one holds. The router is shared state: its memo keeps outcomes, failures
 * too, by token, harness and effort. Whatever else steers a route, such as aliases, catalog,
 * installed harnesses and preferences, therefore has to stay the same while a memo is in use.
 */
#include "compiler/native_agents/compile.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "compiler/harness_traits.hpp"
#include "models/alias_resolution.hpp"
#include "models/catalog_choice.hpp"
#include "models/cursor_slug.hpp"
#include "models/harness_model_id.hpp"
#include "routing/availability.hpp"
#include "routing/route_request.hpp"
#include "text/unicode.hpp"
#include "types/policy_mode.hpp"

namespace kivo::compiler::native_agents {
namespace {

using types::TargetHarness;

// Maps an empty string to none, so that an empty declared provider does not hide the one written
// in the token.
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && text->empty()) {
    return std::nullopt;
  }
  return text;
}

// The harness a policy's override names under "harness"; none for a value
// that is missing, no text or no harness name.
std::optional<TargetHarness> policy_harness(const config::ModelPolicyRule& rule) {
  const yamlio::Value* value = rule.override.find("harness");
  const std::string* name = value == nullptr ? nullptr : value->untagged().as_string();
  // None leaves the candidate open to every harness, because compile_native only skips candidates
  // that name a different one.
  if (name == nullptr) {
    return std::nullopt;
  }
  std::optional<types::Harness> harness = types::parse_harness(*name);
  if (!harness) {
    return std::nullopt;
  }
  return harness_traits_for(*harness).target;
}

// Only Cursor takes an effort with its model: the agent's own, else the
// default of the alias the token names.
std::optional<std::string> candidate_effort(const agents::AgentProfile& profile, TargetHarness harness,
                                            const models::AliasTable& aliases, std::string_view token) {
  if (harness != TargetHarness::Cursor) {
    return std::nullopt;
  }
  // The effort becomes part of the memo key and of the Cursor slug, so the agent's own setting has
  // to win before any lookup.
  if (profile.effort) {
    return std::string(types::effort_name(*profile.effort));
  }
  if (const models::ModelAlias* alias = aliases.find(token)) {
    return alias->default_effort;
  }
  return std::nullopt;
}

// Cursor lists two Claude models under names of its own.
std::vector<std::string> model_variants(const std::string& model_id, TargetHarness harness) {
  // The id as resolved stays first, so the Cursor spelling is tried only when that one finds no
  // route.
  std::vector<std::string> variants{model_id};
  if (harness != TargetHarness::Cursor) {
    return variants;
  }
  std::string lower = text::ascii_lower(model_id);
  std::string_view cursor_name;
  if (lower == "claude-sonnet-4-6") {
    cursor_name = "claude-4.6-sonnet";
  } else if (lower == "claude-opus-4-6") {
    cursor_name = "claude-4.6-opus";
  }
  if (!cursor_name.empty() && std::find(variants.begin(), variants.end(), cursor_name) == variants.end()) {
    variants.emplace_back(cursor_name);
  }
  return variants;
}

// The result points into `attempt` and is null when the route did not assess that harness.
const routing::HarnessAssessment* assessment_of(const routing::RouteAttempt& attempt, std::string_view harness) {
  auto found = std::find_if(attempt.assessments.begin(), attempt.assessments.end(),
                            [&](const routing::HarnessAssessment& assessment) { return assessment.harness == harness; });
  return found == attempt.assessments.end() ? nullptr : &*found;
}

// The model id of `variant` on `harness` when the route settles on exactly
// that harness and it can run the model there.
std::optional<std::string> route_variant(NativeModelRouter& router, const ResolvedModelToken& resolved,
                                         const std::string& variant, TargetHarness harness,
                                         const std::optional<std::string>& effort) {
  KIVO_ASSERT(router.host != nullptr);
  const HarnessTraits& traits = harness_traits(harness);
  std::optional<std::string_view> explicit_provider;
  // Passed on only when the token itself wrote no provider. A written one reaches the request
  // through the constraint instead, unless the alias declares a provider, which then takes that
  // place.
  if (!resolved.explicit_provider && resolved.provider) {
    explicit_provider = *resolved.provider;
  }
  std::optional<std::string_view> constraint;
  if (resolved.provider_constraint) {
    constraint = *resolved.provider_constraint;
  }
  routing::RouteRequestData data =
      routing::build_route_request(variant, explicit_provider, constraint, router.installed,
                                   std::span<const std::string>(router.catalog_model_keys), router.preferences);
  // Narrows the links to the one harness being compiled. The route may still settle on something
  // else or nothing, hence the comparison of names below.
  data.linked_harnesses = std::set<types::Harness>{traits.harness};
  routing::RouteAttempt attempt = router.host->route(routing::route_request_input(data));
  if (attempt.harness != traits.name) {
    return std::nullopt;
  }
  // Claude and Codex have no listing that could confirm a model: a route
  // that hands the model over unverified is the best they can give.
  bool allow_passthrough = harness == TargetHarness::Claude || harness == TargetHarness::Codex;
  // A value returned here rules the harness out, so it counts as a failure.
  if (routing::lookup_harness_availability(attempt, router.installed, allow_passthrough)) {
    return std::nullopt;
  }
  switch (harness) {
    case TargetHarness::Claude:
    case TargetHarness::Codex:
    case TargetHarness::Pi:
      // These harnesses have a single variant, the resolved id itself, so nothing is lost by
      // returning that.
      return resolved.model_id;
    case TargetHarness::Cursor: {
      std::optional<harness::probe::CursorProbeResult> listing = router.host->cursor_listing();
      // Without a listing there is nothing to match against, so the variant is handed over as it
      // is; the same happens below when no slug fits.
      if (!listing) {
        return variant;
      }
      // "medium" stands in when neither the agent nor the alias gives an effort.
      auto slug = models::resolve_cursor_slug(variant, effort.value_or("medium"), listing->slugs);
      return slug ? slug->slug : variant;
    }
    case TargetHarness::Opencode: {
      // The assessment may be missing even though the route settled here; the id is then built
      // from the resolved model and providers alone.
      const routing::HarnessAssessment* assessment = assessment_of(attempt, traits.name);
      models::HarnessModelId id = models::harness_model_id(
          types::Harness::Opencode, resolved.model_id, assessment ? assessment->chosen_slug : std::nullopt,
          assessment ? assessment->chosen_model : std::nullopt, resolved.provider_constraint, resolved.provider);
      // OpenCode names every model with its provider.
      if (id.model.find('/') == std::string::npos) {
        return std::nullopt;
      }
      return id.model;
    }
  }
  return std::nullopt;
}

// Joins several lambdas into one callable, so that std::visit picks the lambda by the type of the
// alternative held.
template <class... Fs>
struct Visitor : Fs... {
  using Fs::operator()...;
};
// Lets the lambda types be deduced from `Visitor{...}`, as lambdas have no names to write out.
template <class... Fs>
Visitor(Fs...) -> Visitor<Fs...>;

}  // namespace

std::optional<ResolvedModelToken> resolve_model_token(const models::AliasTable& aliases,
                                                      std::span<const models::CachedModel> catalog,
                                                      std::string_view token) {
  const models::ModelAlias* alias = aliases.find(token);
  models::QualifiedModel written = models::split_qualified_model(token);
  ResolvedModelToken out;
  // Borrowed from the alias table, which has to outlive the result; null when the token is no
  // alias.
  out.alias = alias;
  out.explicit_provider = written.provider.has_value();
  if (alias != nullptr) {
    std::optional<models::AliasTarget> target = models::resolve_alias_target(*alias, catalog);
    // An alias without a target fails as a whole; its name is not retried as a literal model id.
    if (!target) {
      return std::nullopt;
    }
    out.model_id = std::move(target->model_id);
  } else {
    out.model_id = written.model;
  }
  if (text::trim_white_space(out.model_id).empty()) {
    return std::nullopt;
  }
  std::optional<std::string> declared = alias ? non_blank(models::alias_declared_provider(*alias)) : std::nullopt;
  // A provider the alias declares comes before the one written in the token. With neither, the
  // route stays unconstrained.
  out.provider_constraint = declared ? std::move(declared) : written.provider;
  if (alias != nullptr) {
    out.provider = models::alias_provider(*alias, catalog);
  }
  // Falls back step by step: the alias's provider, then the written one, then a guess from the
  // model id. The guess fills only `provider` and does not become a constraint.
  if (!out.provider) {
    out.provider = written.provider ? written.provider : models::guess_provider(out.model_id);
  }
  return out;
}

std::vector<ModelCandidate> model_candidates(const agents::AgentProfile& profile,
                                             std::span<const models::CachedModel> catalog, bool use_policies) {
  std::vector<ModelCandidate> out;
  // The order of the list is the order of preference: the agent's own model comes first and is
  // open to every harness, then the policies as listed.
  if (profile.model) {
    std::string_view model = text::trim_white_space(*profile.model);
    if (!model.empty()) {
      out.push_back(ModelCandidate{std::string(model), std::nullopt});
    }
  }
  if (!use_policies) {
    return out;
  }
  for (const config::ModelPolicyRule& rule : profile.model_policies) {
    std::string_view match = text::trim_white_space(rule.match_value);
    if (match.empty()) {
      continue;
    }
    std::optional<TargetHarness> harness = policy_harness(rule);
    // Other kinds of rule use their text as the token itself, so it may be an alias and need not
    // be in the catalog.
    if (rule.match_kind != config::PolicyMatchKind::ModelGlob) {
      out.push_back(ModelCandidate{std::string(match), harness});
      continue;
    }
    // A glob yields one candidate per matching row, in catalog order, each bound to the rule's
    // harness. A glob that matches no row adds nothing.
    for (const models::CachedModel& row : catalog) {
      if (models::glob_match(match, row.id)) {
        out.push_back(ModelCandidate{row.id, harness});
      }
    }
  }
  return out;
}

std::optional<std::string> compile_native(NativeModelRouter& router, const agents::AgentProfile& profile,
                                          TargetHarness harness, bool use_policies) {
  const HarnessTraits& traits = harness_traits(harness);
  for (const ModelCandidate& candidate : model_candidates(profile, router.catalog, use_policies)) {
    if (candidate.harness && *candidate.harness != harness) {
      continue;
    }
    std::optional<std::string> effort = candidate_effort(profile, harness, router.aliases, candidate.token);
    // The agent is not part of the key, so agents that ask for the same token, harness and effort
    // share one result.
    CompileMemoKey key{candidate.token, std::string(traits.name), effort};
    if (auto hit = router.memo.find(key); hit != router.memo.end()) {
      // A stored none is a known failure: the search goes on with the next candidate without
      // routing again.
      if (hit->second) {
        return hit->second;
      }
      continue;
    }
    std::optional<std::string> outcome;
    if (std::optional<ResolvedModelToken> resolved =
            resolve_model_token(router.aliases, router.catalog, candidate.token)) {
      for (const std::string& variant : model_variants(resolved->model_id, harness)) {
        // The first variant that routes decides the outcome; later ones are not asked for.
        outcome = route_variant(router, *resolved, variant, harness, effort);
        if (outcome) {
          break;
        }
      }
    }
    // Stored before the return and for failures as well. `outcome` is copied because it is still
    // needed below.
    router.memo.emplace(std::move(key), outcome);
    if (outcome) {
      return outcome;
    }
  }
  return std::nullopt;
}

bool is_fanout_agent(std::string_view name, std::span<const std::string> fanout_agents) {
  std::string lower = text::ascii_lower(name);
  return std::any_of(fanout_agents.begin(), fanout_agents.end(),
                     [&](const std::string& agent) { return text::ascii_lower(agent) == lower; });
}

HarnessModels compile_agent(const agents::AgentProfile& profile, std::string_view name,
                            const NativeAgentSelection& selection, std::span<const std::string> fanout_agents,
                            const std::optional<std::vector<TargetHarness>>& filter,
                            std::span<const TargetHarness> targets, NativeModelRouter* router) {
  auto kept = [&](TargetHarness harness) {
    // No filter keeps every harness, while a filter that is present but empty keeps none.
    return !filter || std::find(filter->begin(), filter->end(), harness) != filter->end();
  };
  HarnessModels out;
  std::visit(Visitor{
                 [&](const NativeAgentSelection::Full&) {
                   // A null router is acceptable only when the selection is Off, as the two other
                   // branches route models.
                   KIVO_ASSERT(router != nullptr);
                   for (TargetHarness harness : targets) {
                     if (kept(harness)) {
                       // A full selection records each kept harness even without a model, so
                       // callers can meet an entry holding none; the selective branch leaves such
                       // a harness out.
                       out.emplace_back(harness, compile_native(*router, profile, harness, true));
                     }
                   }
                 },
                 [&](const NativeAgentSelection::Selective& copies) {
                   KIVO_ASSERT(router != nullptr);
                   // Policies count only for fan-out agents or when fan-out is included. For other
                   // agents the profile's own model is the sole candidate, and without one no copy
                   // is made.
                   bool use_policies = copies.copies.include_fanout || is_fanout_agent(name, fanout_agents);
                   for (types::Harness copy : copies.copies.harnesses) {
                     TargetHarness harness = harness_traits_for(copy).target;
                     if (!kept(harness)) {
                       continue;
                     }
                     if (std::optional<std::string> model = compile_native(*router, profile, harness, use_policies)) {
                       out.emplace_back(harness, std::move(model));
                     }
                   }
                 },
                 [](const NativeAgentSelection::Off&) {},
             },
             selection.value);
  return out;
}

}  // namespace kivo::compiler::native_agents
