/*
 * Turns the two availability enumerations into the fixed lower-case texts that name them.
 */
#include "models/availability.hpp"

namespace kivo::models {

std::string_view availability_status_label(AvailabilityStatus status) {
  switch (status) {
    case AvailabilityStatus::Runnable:
      return "runnable";
    case AvailabilityStatus::Unavailable:
      return "unavailable";
    // Leaves the switch instead of returning, so a value outside the enumeration also ends in a
    // valid text.
    case AvailabilityStatus::Unknown:
      break;
  }
  return "unknown";
}

std::string_view availability_source_label(AvailabilitySource source) {
  switch (source) {
    case AvailabilitySource::RouteRejected:
      return "route_rejected";
    case AvailabilitySource::RouteUnverified:
      return "route_unverified";
    case AvailabilitySource::HarnessInstalled:
      return "harness_installed";
    case AvailabilitySource::PiProbe:
      return "pi_probe";
    case AvailabilitySource::OpenCodeProbe:
      return "opencode_probe";
    case AvailabilitySource::CursorProbe:
      // Same here: the last enumerator shares its text with any value the switch does not list.
      break;
  }
  return "cursor_probe";
}

}  // namespace kivo::models
