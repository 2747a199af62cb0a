/*
 * Settles which harness runs one model candidate. A name given by the request, overlay, rule,
 * profile or alias is picked by precedence, parsed and replaced by its descriptor's name. A
 * command-line name is assessed alone and ends as Routed or Blocked, while a name from elsewhere
 * goes to the router, which may still return another harness. Both paths produce a RouteAttempt,
 * from which the last steps fill in the harness, its source, the warnings and the candidates
 * tried.
 */
#include "build/policy/harness_route.hpp"

#include "compiler/harness_traits.hpp"
#include "harness/host.hpp"
#include "routing/assessment.hpp"
#include "routing/availability.hpp"
#include "routing/route_request.hpp"
#include "routing/router.hpp"
#include "text/unicode.hpp"

namespace kivo::build::policy {
namespace {

// Holds the text unparsed, so that an invalid name can be quoted together with its source.
// `from_rule` decides later whether the outcome records the rule's place.
struct ExplicitChoice {
  std::string text;  // as chosen
  LaunchSource source = LaunchSource::Cli;
  bool from_rule = false;
};

std::optional<ExplicitChoice> choose_explicit_harness(const LaunchPolicyRequest& request,
                                                      const models::ModelAlias* alias,
                                                      const config::AgentOverlay* overlay,
                                                      const MatchedPolicyRule* rule) {
  // Taken as given: even an empty text wins here and goes on to the parser, whereas a blank
  // overlay value falls through to the next source.
  if (request.harness) {
    return ExplicitChoice{*request.harness, LaunchSource::Cli, false};
  }
  if (overlay != nullptr && overlay->harness) {
    std::string_view trimmed = text::trim_white_space(*overlay->harness);
    if (!trimmed.empty()) {
      return ExplicitChoice{std::string(trimmed), LaunchSource::Overlay, false};
    }
  }
  // One matched rule is looked up once but can rank in two places: an overlay rule beats the
  // profile's own harness, and a rule of another origin is used after it. With a profile harness
  // of `codex`, a settings rule naming `claude` therefore loses.
  std::optional<OverrideText> rule_harness = rule != nullptr ? policy_override_text(*rule, "harness") : std::nullopt;
  if (rule_harness && rule->place.origin == PolicyRuleOrigin::Overlay) {
    return ExplicitChoice{std::move(rule_harness->text), rule_harness->source, true};
  }
  if (request.profile.harness) {
    // The profile holds a harness value, not text, so it is turned into a name to go through the
    // same parsing as the other sources.
    return ExplicitChoice{std::string(compiler::harness_traits(*request.profile.harness).name), LaunchSource::Profile,
                          false};
  }
  if (rule_harness) {
    return ExplicitChoice{std::move(rule_harness->text), rule_harness->source, true};
  }
  if (alias != nullptr && alias->harness) {
    return ExplicitChoice{*alias->harness, LaunchSource::Alias, false};
  }
  return std::nullopt;
}

// The router's cleaned provider list, its warnings dropped: a fixed route
// reports none.
std::vector<std::string> fixed_provider_list(const routing::RouteRequest& request) {
  std::vector<std::string> list;
  std::vector<std::string> ignored;
  // No order at all and an order whose entries are all rejected both give an empty list.
  if (request.provider_order) {
    for (const std::string& entry : *request.provider_order) {
      if (std::optional<std::string> cleaned = routing::check_provider_order_entry(ignored, entry)) {
        list.push_back(std::move(*cleaned));
      }
    }
  }
  return list;
}

// The rest is filled in once the route is known.
HarnessRouteOutcome routed_harness_outcome(routing::RouteAttempt attempt) {
  HarnessRouteOutcome::Routed routed;
  routed.attempt = std::move(attempt);
  return HarnessRouteOutcome{std::move(routed)};
}

// The command line's harness, assessed alone.
HarnessRouteOutcome fixed_cli_route(routing::RouteRequest& request, const std::string& name, types::Harness parsed,
                                const harness::ProbeView& host, harness::NativeAuthMemo& memo) {
  std::optional<std::string> provider = routing::effective_provider(request.explicit_provider, name);
  // The request holds a view of `provider`, so that local must stay alive until the assessment is
  // done.
  request.explicit_provider = provider ? std::optional<std::string_view>(*provider) : std::nullopt;
  routing::HarnessAssessment assessment =
      routing::assess_harness_with_auth(request, name, parsed, fixed_provider_list(request), host, memo);
  // Has to be worked out before the assessment is moved into the attempt below. No value means the
  // harness can run the model.
  std::optional<routing::HarnessAvailability> objection = routing::availability_from_assessment(assessment);
  routing::RouteAttempt attempt =
      routing::fixed_harness_attempt(routing::RouteSource::Cli, name, std::move(assessment), {});
  if (!objection) {
    return routed_harness_outcome(std::move(attempt));
  }
  if (objection->kind == routing::HarnessAvailability::Kind::NotInstalled) {
    attempt.diagnostics.push_back("cli harness `" + name + "` is not installed");
  } else {
    // An objection without a reason reads "(unavailable)".
    attempt.diagnostics.push_back("cli harness `" + name + "` cannot run the requested model (" +
                                  std::string(objection->reason.value_or("unavailable")) + ")");
  }
  return HarnessRouteOutcome{HarnessRouteOutcome::Blocked{std::move(attempt)}};
}

}  // namespace

Result<HarnessRouteOutcome> assess_cli_harness_route(const LaunchPolicyRequest& request,
                                                     const models::ModelAlias* alias,
                                                     const config::AgentOverlay* overlay,
                                                     const MatchedPolicyRule* rule,
                                                     routing::RouteRequest route_request,
                                                     const harness::ProbeView& host, harness::NativeAuthMemo& memo) {
  std::optional<ExplicitChoice> choice = choose_explicit_harness(request, alias, overlay, rule);
  std::optional<std::string> explicit_name;
  if (choice) {
    std::optional<types::Harness> parsed = types::parse_harness(choice->text);
    if (!parsed) {
      return error::invalid_config("invalid " + std::string(launch_source_label(choice->source)) + " harness `" +
                                   choice->text + "`");
    }
    // Using the descriptor's name lets the comparison with the routed harness below ignore how the
    // source spelled it.
    explicit_name = std::string(types::descriptor(*parsed).name);
  }

  std::vector<std::string> warnings;
  std::optional<std::string> default_harness = routing::validate_default_harness(route_request.default_harness, warnings);
  // Also a view, here of the validated local, which must outlive the routing below. A default that
  // fails validation is cleared.
  route_request.default_harness =
      default_harness ? std::optional<std::string_view>(*default_harness) : std::nullopt;
  route_request.explicit_harness.reset();
  if (choice) {
    route_request.explicit_harness = routing::ExplicitHarness{*explicit_name, route_source_for(choice->source)};
  }

  HarnessRouteOutcome outcome;
  if (choice && choice->source == LaunchSource::Cli) {
    outcome = fixed_cli_route(route_request, *explicit_name, *types::parse_harness(*explicit_name), host, memo);
  } else {
    routing::ProbeAssessor assessor(host, memo);
    routing::RouteAttempt attempt = routing::route_model(route_request, assessor);
    // An empty name is how the router's attempt shows that nothing was selected.
    if (attempt.harness.empty()) {
      return HarnessRouteOutcome{HarnessRouteOutcome::Blocked{std::move(attempt)}};
    }
    outcome = routed_harness_outcome(std::move(attempt));
  }
  auto* routed = std::get_if<HarnessRouteOutcome::Routed>(&outcome.value);
  if (routed == nullptr) {
    return outcome;
  }
  routed->harness = routed->attempt.harness;
  warnings.insert(warnings.end(), routed->attempt.diagnostics.begin(), routed->attempt.diagnostics.end());
  routed->warnings = std::move(warnings);
  // The choice gets the credit when its harness was the one selected. If the profile names `codex`
  // and the router returns `claude`, the source comes from the attempt instead and no rule is
  // recorded.
  if (choice && *explicit_name == routed->harness) {
    routed->source = choice->source;
    if (choice->from_rule) {
      routed->rule = rule->place;
    }
  } else {
    routed->source = launch_source_for(routed->attempt.source);
  }
  routed->candidates_tried = routed->attempt.candidates_tried;
  return outcome;
}

}  // namespace kivo::build::policy
