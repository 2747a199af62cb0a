/*
 * Turns a launch request and the project's settings into a decision: the routing, the execution
 * policy, their provenance and the warnings. The model candidates are walked in order, each with
 * its own matched rule and route, until one is confirmed; failing that, the first that merely
 * routed is launched. The catalog, host, auth memo and trace are shared by the whole walk. The
 * launched candidate then gets its execution fields, its runnable route and the Cursor effort
 * check, in that order, because each step needs the result of the one before.
 */
#include "build/policy/launch_policy.hpp"

#include <optional>
#include <set>
#include <span>
#include <utility>

#include "build/policy/execution.hpp"
#include "build/policy/harness_route.hpp"
#include "build/policy/model_selection.hpp"
#include "build/policy/policy_rule.hpp"
#include "build/policy/runnable.hpp"
#include "config/manifest_files.hpp"
#include "harness/host.hpp"
#include "harness/program_lookup.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/names.hpp"
#include "paths/store_layout.hpp"
#include "routing/route_report.hpp"
#include "routing/route_trace.hpp"

namespace kivo::build::policy {
namespace {

namespace cc = models::catalog_cache;

// Stands in when the settings give no order. The vector is static because the caller keeps a
// reference to it and passes spans over it to the router.
const std::vector<std::string>& builtin_harness_order() {
  static const std::vector<std::string> order = {"claude", "codex", "pi", "cursor", "opencode"};
  return order;
}

// `keys` is derived from `rows`: the router gets the keys, while model resolution and the
// candidate list work on the rows.
struct LoadedCatalog {
  std::vector<models::CachedModel> rows;
  std::vector<std::string> keys;
};

// A catalog that cannot be loaded is no failure: the cache file's rows are
// used, or none.
LoadedCatalog load_launch_catalog(const config::Settings& settings, const LaunchPolicyRequest& request,
                                  std::vector<std::string>& warnings) {
  std::filesystem::path kivo_dir = paths::StoreLayout(request.project_root).root();
  LoadedCatalog catalog;
  Result<cc::CatalogView> view = cc::ensure_catalog(kivo_dir, settings.models_cache_ttl_hours, request.refresh.catalog,
                                                    config::catalog_providers_or_default(&settings));
  if (view) {
    // A catalog that loaded can still carry a warning about its status.
    if (std::optional<std::string> warning = cc::catalog_warning(view->status)) {
      warnings.push_back(std::move(*warning));
    }
    catalog.rows = std::move(view->models);
  } else {
    // The load failure is reported before the cache file is tried. If that read fails too, nothing
    // more is said and both lists stay empty.
    warnings.push_back("models cache unavailable: " + view.error().message());
    if (Result<cc::Snapshot> snapshot = cc::read_cache(kivo_dir)) {
      catalog.rows = std::move(snapshot->models);
    }
  }
  models::push_catalog_model_keys(catalog.rows, catalog.keys);
  return catalog;
}

// No value means that no targets are configured, which differs from an empty set, the result of
// configured targets that yield no harness. Duplicate harnesses collapse in the set.
std::optional<std::set<types::Harness>> permitted_harnesses(const config::Settings& settings) {
  config::ConfiguredTargets configured = config::configured_target_list(settings.targets, settings.managed_root);
  if (configured.field == config::TargetSourceField::None) {
    return std::nullopt;
  }
  std::vector<types::Harness> harnesses = config::target_harnesses(configured.entries);
  return std::set<types::Harness>(harnesses.begin(), harnesses.end());
}

// One excluded or disabled assessment is enough, whatever the reasons of the others.
bool blocked_by_constraint(const routing::RouteAttempt& attempt) {
  for (const routing::HarnessAssessment& assessment : attempt.assessments) {
    if (assessment.reason == routing::ReasonCode::ExcludedByCaller ||
        assessment.reason == routing::ReasonCode::DisabledTarget) {
      return true;
    }
  }
  return false;
}

// Chosen by preference, or the chosen harness is installed, unobjected,
// logged in and matched the model for sure.
bool is_confirmed(const RoutedHarness& routed) {
  if (routed.attempt.selected_by_preference) {
    return true;
  }
  using Auth = harness::probe::NativeAuthStatus::Kind;
  for (const routing::HarnessAssessment& assessment : routed.attempt.assessments) {
    // Another harness being ready proves nothing about the chosen one, so its assessments are
    // skipped. An assessment without an auth result cannot confirm either.
    if (assessment.harness != routed.harness || !assessment.installed || assessment.reason || !assessment.auth) {
      continue;
    }
    // Both halves are needed: a logged-in harness with weaker match evidence leaves the candidate
    // unconfirmed, fit only as a fallback.
    bool logged_in = assessment.auth->kind == Auth::Authenticated || assessment.auth->kind == Auth::ListingOk;
    bool matched = assessment.match_evidence == routing::MatchEvidence::Confirmed ||
                   assessment.match_evidence == routing::MatchEvidence::Constrained;
    if (logged_in && matched) {
      return true;
    }
  }
  return false;
}

// Keeps what the steps after the loop need, since the loop's own locals are gone by then. `index`
// is the position in the candidate order, and 0 is the primary model.
struct RoutedCandidate {
  std::size_t index = 0;
  LaunchModel model;
  std::optional<MatchedPolicyRule> rule;
  RoutedHarness route;
};

// `claude` and `codex` joined with "," give "claude,codex"; an empty list gives an empty string.
std::string join_tried_names(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) {
      out += separator;
    }
    out += name;
  }
  return out;
}

// `requested` is the primary model's token. The from and to entries are left out when the primary
// itself is launched, so readers should test `model_fallback_applied` first.
void record_routing_provenance(Provenance& provenance, const RoutedCandidate& launched, const std::string& requested) {
  const RoutedHarness& route = launched.route;
  provenance["model_source"] = std::string(launch_source_label(launched.model.source));
  bool fell_back = launched.index > 0;
  provenance["model_fallback_applied"] = fell_back ? "true" : "false";
  if (fell_back) {
    provenance["model_fallback_from"] = requested;
    provenance["model_fallback_to"] = launched.model.token;
  }
  provenance["harness_source"] = std::string(launch_source_label(route.source));
  provenance["selection_kind"] = std::string(routing::selection_kind_label(route.attempt.selection_kind));
  provenance["match_evidence"] = std::string(routing::match_evidence_label(route.attempt.match_evidence));
  provenance["candidates_tried"] = join_tried_names(route.candidates_tried, ",");
  // The position is recorded only when the configured order decided the harness.
  if (route.source == LaunchSource::ConfigOrder && route.attempt.harness_order_position) {
    provenance["harness_order_position"] = std::to_string(*route.attempt.harness_order_position);
  }
}

}  // namespace

// Without a loaded project the result is a default-constructed config, not an error.
LaunchPolicyConfig launch_policy_config(const config::ProjectConfig* loaded) {
  if (loaded == nullptr) {
    return LaunchPolicyConfig{};
  }
  return LaunchPolicyConfig{loaded->settings, loaded->agents, loaded->target_source};
}

// Fails when the primary model cannot be resolved, a harness text is invalid, the command line's
// harness is excluded, no candidate routes, or an effort cannot be honoured on Cursor. A catalog
// that cannot be loaded adds a warning and the launch goes on.
Result<LaunchPolicyDecision> resolve_launch_policy(const LaunchPolicyConfig& config,
                                                   const LaunchPolicyRequest& request) {
  const config::Settings& settings = config.settings;
  const config::AgentOverlay* overlay = request.agent ? config.agents.find(*request.agent) : nullptr;
  std::optional<std::set<types::Harness>> permitted = permitted_harnesses(settings);
  // A list that is set but empty still counts as set and is not replaced by the built-in order.
  const std::vector<std::string>& harness_order =
      settings.harness_order ? *settings.harness_order : builtin_harness_order();

  LaunchPolicyDecision decision;
  LoadedCatalog catalog = load_launch_catalog(settings, request, decision.warnings);

  KIVO_TRY(LaunchModel primary, resolve_launch_model(request, settings.default_model, overlay, catalog.rows));
  // Added now, whichever candidate is launched later, so the end of the function adds a model's
  // warnings only for an index above 0.
  decision.warnings.insert(decision.warnings.end(), primary.warnings.begin(), primary.warnings.end());
  // Copied before `primary` is moved into the candidates, because later messages and provenance
  // still name it.
  const std::string requested = primary.token;

  harness::HarnessHost host =
      harness::host::build_host(cc::is_offline(), request.refresh.probe, &harness::probe::find_harness_program);
  harness::NativeAuthMemo memo;
  routing::RouteTrace trace =
      routing::report::build_route_trace(permitted, config.target_source, request.excluded_harnesses);
  const std::string linked_suffix = permitted ? " on linked harnesses" : "";

  // With candidate 0 blocked, 1 routed but unconfirmed and 2 confirmed, 2 is launched. Were 2
  // unconfirmed as well, 1 would be, as the earliest that routed.
  std::optional<RoutedCandidate> confirmed;
  std::optional<RoutedCandidate> fallback;
  ModelCandidates candidates = model_candidates(std::move(primary), request, catalog.rows);
  for (std::size_t index = 0; !confirmed; ++index) {
    std::optional<LaunchModel> candidate = candidates.next();
    if (!candidate) {
      break;
    }
    // Matched afresh for each candidate, so a fallback model can bring a different rule, and with
    // it another harness and other execution fields.
    std::optional<MatchedPolicyRule> rule =
        match_policy_rule(*candidate, overlay, request.profile, settings.model_policies);
    std::string source_label(launch_source_label(candidate->source));

    routing::RouteRequest route_request;
    route_request.linked_harnesses = permitted;
    // The router works on the model id; the token is kept for the trace, the messages and the
    // runnable request.
    route_request.model_token = candidate->model_id;
    route_request.installed = &host.installed();
    route_request.excluded_harnesses = request.excluded_harnesses;
    if (candidate->provider) {
      route_request.explicit_provider = *candidate->provider;
    }
    if (candidate->provider_constraint) {
      route_request.provider_constraint = *candidate->provider_constraint;
    }
    if (settings.provider_order) {
      route_request.provider_order = std::span<const std::string>(*settings.provider_order);
    }
    // A view of the settings' list or of the static built-in one, both of which outlive the loop.
    route_request.harness_order = std::span<const std::string>(harness_order);
    if (settings.default_harness) {
      route_request.default_harness = *settings.default_harness;
    }
    route_request.catalog_model_keys = std::span<const std::string>(catalog.keys);

    Result<HarnessRouteOutcome> outcome =
        assess_cli_harness_route(request, candidate->alias, overlay, rule ? &*rule : nullptr,
                                 std::move(route_request), host, memo);
    // Ends the walk without trying further candidates. There is no route attempt to report, so the
    // trace entry is made from the candidate's names alone.
    if (!outcome) {
      push_route_attempt(trace, candidate->token, candidate->model_id, source_label);
      trace.outcome = routing::RouteOutcome::ExplicitConstraintError;
      return routing::routing_error(outcome.error().message(), "invalid_config", std::move(trace));
    }
    if (auto* blocked = std::get_if<HarnessRouteOutcome::Blocked>(&outcome->value)) {
      trace.model_attempts.push_back(
          routing::report::model_attempt(candidate->token, candidate->model_id, source_label, blocked->attempt));
      // The command line's harness, the targets and the exclusions are the same for every
      // candidate, so another model could not help. A harness blocked for other reasons may still
      // run the next candidate.
      if (request.harness && blocked_by_constraint(blocked->attempt)) {
        trace.outcome = routing::RouteOutcome::ExplicitConstraintError;
        return routing::routing_error("explicit_harness_excluded: harness `" + *request.harness +
                                          "` is not permitted by configured targets and caller exclusions",
                                      "explicit_harness_excluded", std::move(trace));
      }
      continue;
    }
    auto& routed = std::get<HarnessRouteOutcome::Routed>(outcome->value);
    trace.model_attempts.push_back(
        routing::report::model_attempt(candidate->token, candidate->model_id, source_label, routed.attempt));
    bool sure = is_confirmed(routed);
    // A later unconfirmed candidate is dropped once a fallback exists, though its attempt stays in
    // the trace. The trace entry and the check above must come first, since `routed` is moved from
    // here.
    if (sure || !fallback) {
      RoutedCandidate kept{index, std::move(*candidate), std::move(rule), std::move(routed)};
      (sure ? confirmed : fallback) = std::move(kept);
    }
  }

  std::optional<RoutedCandidate>& chosen = confirmed ? confirmed : fallback;
  if (!chosen) {
    return routing::routing_error("model fallback candidates exhausted for `" + requested + "`" + linked_suffix,
                                  "model_candidates_exhausted", std::move(trace));
  }
  RoutedCandidate& launched = *chosen;
  // The index is passed because the launched candidate need not be the last one tried. Each pass
  // that reaches this point added exactly one model attempt, so it is also the position in the
  // trace.
  routing::report::complete_route_trace(trace, launched.index);

  if (launched.index > 0) {
    decision.warnings.insert(decision.warnings.end(), launched.model.warnings.begin(), launched.model.warnings.end());
    decision.warnings.push_back("no eligible route for model `" + requested + "`" + linked_suffix +
                                "; fell back to `" + launched.model.token + "` on `" + launched.route.harness + "`");
  }
  record_routing_provenance(decision.provenance, launched, requested);
  decision.warnings.insert(decision.warnings.end(), launched.route.warnings.begin(), launched.route.warnings.end());

  const MatchedPolicyRule* rule = launched.rule ? &*launched.rule : nullptr;
  ExecutionChoice execution =
      choose_execution_fields(request, overlay, rule, launched.model.alias, launched.route.harness);
  decision.provenance.merge(execution.provenance);

  runnable::RunnableRouteRequest runnable_request;
  // The trace moves into the request and is read back from `route.routing` below, where the effort
  // check needs it for its error.
  runnable_request.route_trace = std::move(trace);
  runnable_request.model = launched.model.model_id;
  runnable_request.model_token = launched.model.token;
  runnable_request.harness = launched.route.harness;
  runnable_request.selection_kind = std::string(routing::selection_kind_label(launched.route.attempt.selection_kind));
  runnable_request.match_evidence = std::string(routing::match_evidence_label(launched.route.attempt.match_evidence));
  // Copied, not moved: the effort check still works on the policy and may clear its effort.
  runnable_request.effort = execution.policy.effort;
  runnable_request.provider_constraint = launched.model.provider_constraint;
  runnable_request.provider = launched.model.provider;
  if (launched.route.harness == "cursor") {
    runnable_request.cursor_probe = host.cursor_result();
  }
  runnable::RunnableRoute route = runnable::runnable_route(std::move(runnable_request));
  // Must run before the routing and the policy are moved into the decision, as it reads the one
  // and may change the other.
  KIVO_TRY_VOID(apply_cursor_effort(execution.policy, decision.provenance, route.effort, launched.route.harness,
                                    request.agent, launched.model.model_id, route.routing.route_trace));

  decision.routing = std::move(route.routing);
  decision.execution_policy = std::move(execution.policy);
  return decision;
}

}  // namespace kivo::build::policy
