#pragma once

// The launched route as the bundle's routing record: the model text the
// harness program takes, and on Cursor the model slug carrying the effort.

#include <cstdint>
#include <optional>
#include <string>

#include "build/launch_bundle.hpp"
#include "harness/probe_records.hpp"
#include "routing/route_trace.hpp"

namespace kivo::build::policy::runnable {

struct RunnableRouteRequest {
  // With its selected attempt and assessment, when there are.
  routing::RouteTrace route_trace;
  std::string model;  // the resolved model id
  std::string model_token;
  std::string harness;         // the selected harness's name
  std::string selection_kind;  // label
  std::string match_evidence;  // label
  std::optional<std::string> effort;
  std::optional<std::string> provider_constraint;
  std::optional<std::string> provider;
  // Only for Cursor, when its probe has a result.
  std::optional<harness::probe::CursorProbeResult> cursor_probe;
};

// How a requested effort was applied to the Cursor model slug.
struct CursorEffortOutcome {
  enum class Kind : std::uint8_t {
    NotRequested,        // not Cursor, no model, or no effort
    Applied,             // the harness model is the slug carrying the effort
    ListingUnavailable,  // no probe result
    ListingEmpty,        // the probe listed no slugs
    NoMatchingModel,     // no listed slug belongs to the model
    NoEffortSlug,        // the model is listed, but no slug carries the effort
    ProbeFailed,         // the probe did not succeed
  };
  Kind kind = Kind::NotRequested;
  // For ProbeFailed: the probe's error text, when it has one.
  std::optional<std::string> probe_error;

  bool operator==(const CursorEffortOutcome&) const = default;
};

struct RunnableRoute {
  LaunchRouting routing;
  CursorEffortOutcome effort;
  bool effort_applied = false;  // exactly when `effort` is Applied
};

// Never fails: probe failures only set the effort outcome.
RunnableRoute runnable_route(RunnableRouteRequest request);

}  // namespace kivo::build::policy::runnable
