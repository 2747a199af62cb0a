#pragma once

#include <cstdint>
#include <string_view>

#include "routing/route_records.hpp"

namespace kivo::build::policy {

// Where a launch value came from: the model of a candidate, the harness of
// a route, each execution field. The labels are what provenance entries and
// route attempts show.
enum class LaunchSource : std::uint8_t {
  Cli = 0,
  Overlay = 1,
  OverlayModelPolicy = 2,
  Profile = 3,
  ProfileModelPolicy = 4,
  SettingsModelPolicy = 5,
  Alias = 6,
  Project = 7,
  ConfigOrder = 8,
  Config = 9,
  Provider = 10,
  Unset = 11,
};

// "cli", "overlay", "overlay-model-policy", "profile", "profile-model-policy",
// "settings-model-policy", "alias", "project", "config-order", "config",
// "provider", "unset".
std::string_view launch_source_label(LaunchSource source);

// The router numbers the same sources apart; these map them by meaning.
LaunchSource launch_source_for(routing::RouteSource source);
// `Project`, `Provider` and `Unset` have no router twin and give `Provider`:
// no explicit harness comes from them.
routing::RouteSource route_source_for(LaunchSource source);

}  // namespace kivo::build::policy
