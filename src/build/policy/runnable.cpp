/*
 * Builds the bundle's routing record from a routed launch. The model text for the harness is first
 * derived from what the router recorded about the selected harness; on Cursor, a requested effort
 * may then replace it with a slug from the probe's listing. When no such slug is found, the first
 * answer stays and the outcome tells why. The trace is read through a pointer while the record is
 * filled, so it is moved into the record last.
 */
#include "build/policy/runnable.hpp"

#include "models/cursor_slug.hpp"
#include "models/harness_model_id.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"

namespace kivo::build::policy::runnable {
namespace {

using EffortKind = CursorEffortOutcome::Kind;

// The first row of the selected attempt that names `harness`.
const routing::AssessmentRow* selected_assessment_row(const routing::RouteTrace& trace, const std::string& harness) {
  // An index past the attempts is treated like no selection, which keeps the lookup below in
  // range.
  if (!trace.selected || trace.selected->attempt_index >= trace.model_attempts.size()) {
    return nullptr;
  }
  for (const routing::AssessmentRow& row : trace.model_attempts[trace.selected->attempt_index].assessments) {
    if (row.harness == harness) {
      return &row;
    }
  }
  return nullptr;
}

// Every return but the last leaves `routing` untouched, so the model text set earlier stays in
// use. The probe's success is tested before its slugs: a failed probe that also lists nothing
// reports `ProbeFailed`, not `ListingEmpty`.
CursorEffortOutcome fold_cursor_effort(LaunchRouting& routing, std::string_view model, std::string_view effort,
                                  const std::optional<harness::probe::CursorProbeResult>& probe) {
  if (!probe) {
    return {EffortKind::ListingUnavailable, std::nullopt};
  }
  if (!probe->model_probe_success) {
    return {EffortKind::ProbeFailed, probe->error};
  }
  if (probe->slugs.empty()) {
    return {EffortKind::ListingEmpty, std::nullopt};
  }
  auto found = models::resolve_cursor_slug(model, effort, probe->slugs);
  if (!found) {
    const auto& failure = found.error().value;
    if (std::holds_alternative<models::CursorSlugError::NoSlugs>(failure)) {
      return {EffortKind::ListingEmpty, std::nullopt};
    }
    if (std::holds_alternative<models::CursorSlugError::NoMatchingSlug>(failure)) {
      return {EffortKind::NoMatchingModel, std::nullopt};
    }
    return {EffortKind::NoEffortSlug, std::nullopt};
  }
  // The slug comes from the probe's own listing, so model and evidence become confirmed whatever
  // routing had concluded, and the lookup's candidates replace those of the assessment row.
  routing.harness_model = std::move(found->slug);
  routing.harness_model_source = std::string(models::harness_model_source_label(models::HarnessModelSource::CachedProbe));
  routing.harness_model_confidence =
      std::string(models::harness_model_confidence_label(models::HarnessModelConfidence::Confirmed));
  routing.match_evidence = "confirmed";
  routing.candidate_slugs = std::move(found->candidates);
  return {EffortKind::Applied, std::nullopt};
}

}  // namespace

RunnableRoute runnable_route(RunnableRouteRequest request) {
  // Points into `request.route_trace`, so the trace must not be moved or changed while `row` is in
  // use.
  const routing::AssessmentRow* row = selected_assessment_row(request.route_trace, request.harness);
  std::optional<types::Harness> harness = types::parse_harness(request.harness);

  RunnableRoute out;
  LaunchRouting& routing = out.routing;
  if (harness) {
    // Reads the model and both providers from the request, so it has to run before they are moved
    // below. Without a row, no chosen slug or model is passed.
    models::HarnessModelId id = models::harness_model_id(
        *harness, request.model, row != nullptr ? row->chosen_slug : std::nullopt,
        row != nullptr ? row->chosen_model : std::nullopt, request.provider_constraint, request.provider);
    routing.harness_model = std::move(id.model);
    routing.harness_model_source = std::string(models::harness_model_source_label(id.source));
    routing.harness_model_confidence = std::string(models::harness_model_confidence_label(id.confidence));
  } else {
    // The router selects only harnesses it parsed; kept total all the same.
    routing.harness_model = std::string(text::trim_white_space(request.model));
    routing.harness_model_source = "passthrough";
    routing.harness_model_confidence = "unknown";
  }
  if (row != nullptr) {
    routing.candidate_slugs = row->candidate_slugs;
  }
  routing.model = std::move(request.model);
  routing.model_token = std::move(request.model_token);
  routing.provider_constraint = std::move(request.provider_constraint);
  routing.harness = std::move(request.harness);
  routing.selection_kind = std::move(request.selection_kind);
  routing.match_evidence = std::move(request.match_evidence);

  // Views the record's copy because the request's model has been moved from. The effort step
  // writes other fields, so the view stays valid through it.
  std::string_view model = text::trim_white_space(routing.model);
  std::string_view effort = request.effort ? text::trim_white_space(*request.effort) : std::string_view();
  // Runs after the fields above are filled; earlier, the plain assignments would overwrite the
  // confirmed evidence. An effort of blanks counts as none.
  if (harness == types::Harness::Cursor && !model.empty() && !effort.empty()) {
    out.effort = fold_cursor_effort(routing, model, effort, request.cursor_probe);
  }
  out.effort_applied = out.effort.kind == EffortKind::Applied;
  routing.route_trace = std::move(request.route_trace);
  return out;
}

}  // namespace kivo::build::policy::runnable
