#pragma once

// Whether a harness can run a routed model: no record means it can.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "routing/route_records.hpp"

namespace kivo::routing {

struct HarnessAvailability {
  enum class Kind : std::uint8_t {
    NotInstalled,      // the harness's program is not installed
    NoSlugEvidence,    // no objection, but the evidence does not confirm the model
    AssessmentFailed,  // the assessment objects; `reason` says why when it can
  };
  Kind kind = Kind::NotInstalled;
  std::string harness;
  // Only for AssessmentFailed: `availability_reason` of the assessment.
  std::optional<std::string_view> reason;

  bool operator==(const HarnessAvailability&) const = default;
};

std::optional<HarnessAvailability> availability_from_assessment(const HarnessAssessment& assessment);

// About the harness `attempt` settled on; an attempt that selected nothing
// gives NotInstalled. `allow_passthrough` accepts a route that hands the
// model over unverified.
std::optional<HarnessAvailability> lookup_harness_availability(const RouteAttempt& attempt,
                                                               const harness::probe::InstalledHarnesses& installed,
                                                               bool allow_passthrough);

}  // namespace kivo::routing

// Under the models commands' names too; the home is here, above models.
namespace kivo::models {
using routing::availability_from_assessment;
using routing::HarnessAvailability;
using routing::lookup_harness_availability;
}  // namespace kivo::models
