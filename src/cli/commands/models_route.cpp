// The routing shared by the views of `models resolve`: the route of a
// resolved row, its trace, its availability and the keys and lines that
// report them.

#include <fmt/format.h>

#include <algorithm>

#include "cli/commands/models_resolve.hpp"
#include "cli/output/console.hpp"
#include "config/targets.hpp"
#include "harness/host.hpp"
#include "models/candidate_filters.hpp"
#include "models/harness_model_id.hpp"
#include "models/inventory_json.hpp"
#include "routing/assessment.hpp"
#include "routing/availability.hpp"
#include "routing/route_report.hpp"
#include "routing/route_request.hpp"
#include "routing/route_trace_json.hpp"
#include "routing/router.hpp"
#include "types/harness.hpp"

namespace kivo::cli::models {
namespace {

namespace km = kivo::models;
using AuthKind = harness::probe::NativeAuthStatus::Kind;

// Used for each outcome other than Runnable, so a result built here carries an empty path list and
// the views have no path to print for it.
km::ModelAvailability not_runnable(km::AvailabilityStatus status, km::AvailabilitySource source) {
  return km::ModelAvailability{status, source, {}};
}

// Names the evidence behind a Runnable result. Claude and Codex break out of the switch and share
// HarnessInstalled, while the other three each have a probe source of their own.
km::AvailabilitySource runnable_source(types::Harness harness) {
  switch (harness) {
    case types::Harness::Pi:
      return km::AvailabilitySource::PiProbe;
    case types::Harness::Opencode:
      return km::AvailabilitySource::OpenCodeProbe;
    case types::Harness::Cursor:
      return km::AvailabilitySource::CursorProbe;
    case types::Harness::Claude:
    case types::Harness::Codex:
      break;
  }
  return km::AvailabilitySource::HarnessInstalled;
}

// "RouteRejected", ...: the source as the text report names it.
std::string_view availability_source_name(km::AvailabilitySource source) {
  switch (source) {
    case km::AvailabilitySource::RouteRejected:
      return "RouteRejected";
    case km::AvailabilitySource::RouteUnverified:
      return "RouteUnverified";
    case km::AvailabilitySource::HarnessInstalled:
      return "HarnessInstalled";
    case km::AvailabilitySource::PiProbe:
      return "PiProbe";
    case km::AvailabilitySource::OpenCodeProbe:
      return "OpenCodeProbe";
    case km::AvailabilitySource::CursorProbe:
      return "CursorProbe";
  }
  // Reached only by a value outside the enumerators above; the function still has to return some
  // name.
  return "RouteRejected";
}

}  // namespace

// Builds the request data, turns it into the router's input, and lets route_model assess the
// harnesses through an assessor that sees an empty probe view.
routing::RouteAttempt resolve_route(const RouteParts& parts) {
  routing::RouteRequestData data = routing::build_route_request(parts.model_id, parts.provider, parts.explicit_provider,
                                                                parts.installed, parts.catalog_keys, parts.preferences);
  routing::RouteRequest request = routing::route_request_input(data);
  // The harness is set on the finished request together with RouteSource::Alias. route_candidates
  // later tests for that source to report the harness as Explicit and not AutoDetected.
  if (parts.explicit_harness) {
    request.explicit_harness =
        routing::ExplicitHarness{std::string(*parts.explicit_harness), routing::RouteSource::Alias};
  }
  // The view and the memo are declared before the assessor that is given them, so they outlive it.
  // A new memo is made for each call.
  harness::NoProbeView catalog_only;
  harness::NativeAuthMemo memo;
  routing::ProbeAssessor assessor(catalog_only, memo);
  return routing::route_model(request, assessor);
}

// The row's model_id and provider must be filled in before this runs: the candidate order and the
// availability are both worked out from them.
void route_candidates(km::ResolvedModelAlias& row, const routing::RouteAttempt& decision,
                      const harness::probe::InstalledHarnesses& installed,
                      const config::RoutingPreferences& preferences) {
  // An empty harness name in the decision means that none was chosen; the row stores that as no
  // value.
  row.harness = decision.harness.empty() ? std::nullopt : std::optional<std::string>(decision.harness);
  std::vector<std::string> order;
  // The candidates come from the provider's usual harness order and the enabled list, not from the
  // decision's assessments, so a row can list candidates even when no route was found.
  for (types::Harness harness : types::harness_order_for_provider(row.provider)) {
    order.emplace_back(types::descriptor(harness).name);
  }
  row.harness_candidates = km::filter_known_harnesses(order, preferences.enabled_harnesses);
  // A result here means the route is not available, and it outranks the alias: a harness the alias
  // named is then reported as Unavailable, not Explicit. The harness name set above stays in the
  // row.
  if (routing::lookup_harness_availability(decision, installed, true)) {
    row.harness_source = km::HarnessSource::Unavailable;
  } else {
    row.harness_source =
        decision.source == routing::RouteSource::Alias ? km::HarnessSource::Explicit : km::HarnessSource::AutoDetected;
  }
  row.availability = runnable_path(row.model_id, row.provider, decision);
}

// Takes the assessment of the chosen harness through a series of checks, from outright rejection
// to missing proof, and builds a path only if all of them pass. The order decides between
// Unavailable and Unknown.
km::ModelAvailability runnable_path(std::string_view model_id, std::string_view provider,
                                    const routing::RouteAttempt& decision) {
  using Status = km::AvailabilityStatus;
  using Source = km::AvailabilitySource;
  // Only the assessment of the chosen harness counts; the others are ignored even if they would
  // pass. A decision whose harness has no assessment ends as rejected.
  auto found = std::find_if(decision.assessments.begin(), decision.assessments.end(),
                            [&](const routing::HarnessAssessment& a) { return a.harness == decision.harness; });
  if (found == decision.assessments.end()) {
    return not_runnable(Status::Unavailable, Source::RouteRejected);
  }
  const routing::HarnessAssessment& assessment = *found;
  // Only an explicit Unavailable login rejects here. With no login status at all, an installed
  // harness with a real match goes on to the login check below and ends as Unknown.
  bool auth_unavailable = assessment.auth && assessment.auth->kind == AuthKind::Unavailable;
  if (!assessment.installed || assessment.reason || auth_unavailable) {
    return not_runnable(Status::Unavailable, Source::RouteRejected);
  }
  // Tested before the login, so a passed-through name stays Unknown even on a harness that is
  // logged in. Missing evidence does not equal Passthrough and falls to the next check.
  if (assessment.match_evidence == routing::MatchEvidence::Passthrough) {
    return not_runnable(Status::Unknown, Source::RouteUnverified);
  }
  // Missing evidence and None are treated alike. The test for a value must come first, since the
  // right-hand side dereferences it.
  if (!assessment.match_evidence || *assessment.match_evidence == routing::MatchEvidence::None) {
    return not_runnable(Status::Unavailable, Source::RouteRejected);
  }
  // Either a confirmed login or a listing that worked is enough; any other status leaves the route
  // unverified.
  bool logged_in = assessment.auth &&
                   (assessment.auth->kind == AuthKind::Authenticated || assessment.auth->kind == AuthKind::ListingOk);
  if (!logged_in) {
    return not_runnable(Status::Unknown, Source::RouteUnverified);
  }
  // The enum value is needed for both the model id and the source below, so a harness name that
  // does not parse cannot yield a path.
  std::optional<types::Harness> harness = types::parse_harness(assessment.harness);
  if (!harness) {
    return not_runnable(Status::Unavailable, Source::RouteRejected);
  }
  km::HarnessModelId routed = km::harness_model_id(*harness, model_id, assessment.chosen_slug, assessment.chosen_model,
                                                   std::nullopt, std::nullopt);
  // The provider from the routed id wins, and the caller's provider fills in when there is none.
  // At most one path is ever reported, that of the chosen harness.
  km::HarnessModel path{assessment.harness, routed.provider.value_or(std::string(provider)), routed.model};
  return km::ModelAvailability{Status::Runnable, runnable_source(*harness), {std::move(path)}};
}

routing::RouteTrace resolve_trace(std::string model_token, std::string canonical_model, std::string model_source,
                                  const routing::RouteAttempt& decision,
                                  const config::RoutingPreferences& preferences) {
  routing::RouteTrace trace =
      routing::report::build_route_trace(preferences.enabled_harnesses, preferences.target_source, {});
  // The attempt must be added before the trace is completed, because the 0 passed below is its
  // index in model_attempts.
  trace.model_attempts.push_back(routing::report::model_attempt(std::move(model_token), std::move(canonical_model),
                                                                std::move(model_source), decision));
  routing::report::complete_route_trace(trace, 0);
  return trace;
}

// The route and its trace are written whether or not a route was selected, so a failed lookup
// still shows what was tried.
void route_json(jsonio::Value& out, const routing::RouteTrace& trace) {
  using jsonio::Value;
  out.set("route", routing::report::route_choice_value(routing::report::route_choice(trace)));
  out.set("route_trace", routing::report::route_trace_value(trace));
  if (trace.selected) {
    return;
  }
  std::string message = "no permitted route for requested model";
  // The stored text is copied into message before "error" is overwritten, since the pointer refers
  // to a value inside out. A stored error that is not a string is ignored and the default message
  // is kept.
  const Value* stored = out.find("error");
  if (stored != nullptr && stored->is_string()) {
    message = stored->as_string();
  }
  out.set("error", Value::object({{"code", Value::string("model_candidates_exhausted")},
                                  {"message", Value::string(std::move(message))}}));
}

void availability_json(jsonio::Value& out, const std::optional<km::ModelAvailability>& availability) {
  if (!availability) {
    return;
  }
  // The array is written even when it is empty, so a model that is not runnable still has a
  // "runnable_paths" key.
  jsonio::Value paths = jsonio::Value::array();
  for (const km::HarnessModel& path : availability->runnable_paths) {
    paths.push_back(km::harness_model_json(path));
  }
  out.set("availability", km::availability_status_json(availability->status));
  out.set("availability_source", km::availability_source_json(availability->source));
  out.set("runnable_paths", std::move(paths));
}

void diagnostics_json(jsonio::Value& out, std::span<const std::string> diagnostics) {
  if (diagnostics.empty()) {
    return;
  }
  out.set("routing_diagnostics", jsonio::string_array(diagnostics));
}

void print_runnable_via(const std::optional<km::ModelAvailability>& availability) {
  if (!availability) {
    return;
  }
  std::string text = fmt::format("Availability: {} ({})\n", km::availability_status_label(availability->status),
                                 availability_source_name(availability->source));
  bool first = true;
  for (const km::HarnessModel& path : availability->runnable_paths) {
    // The later paths line up under the first one's harness.
    text += first ? "Runnable via:" : std::string(13, ' ');
    // The 13 spaces match the length of "Runnable via:", and the space that opens this format
    // follows either prefix, so all harness names start in the same column.
    text += fmt::format(" {} -> {}\n", path.harness, path.harness_model_id);
    first = false;
  }
  output::stdout_stream().write(text);
}

}  // namespace kivo::cli::models
