#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether a routed model can run here and now, and through which harness:
// what the models commands report for a resolved model.
namespace kivo::models {

enum class AvailabilityStatus : std::uint8_t { Runnable = 0, Unavailable = 1, Unknown = 2 };

// What the status rests on: the route's verdict, or the evidence of the
// harness that would run it.
enum class AvailabilitySource : std::uint8_t {
  RouteRejected = 0,
  RouteUnverified = 1,
  HarnessInstalled = 2,
  PiProbe = 3,
  OpenCodeProbe = 4,
  CursorProbe = 5,
};

// One way to run the model: the harness and the model text it is handed.
struct HarnessModel {
  std::string harness;
  // In this program's provider naming.
  std::string kivo_provider;
  std::string harness_model_id;

  bool operator==(const HarnessModel&) const = default;
};

struct ModelAvailability {
  AvailabilityStatus status = AvailabilityStatus::Unknown;
  AvailabilitySource source = AvailabilitySource::RouteUnverified;
  std::vector<HarnessModel> runnable_paths;

  bool operator==(const ModelAvailability&) const = default;
};

// "runnable", "unavailable", "unknown".
std::string_view availability_status_label(AvailabilityStatus status);

// "route_rejected", "route_unverified", "harness_installed", "pi_probe",
// "opencode_probe", "cursor_probe".
std::string_view availability_source_label(AvailabilitySource source);

}  // namespace kivo::models
