/*
 * Turns launch sources into text labels and translates them to and from the router's numbering by
 * table lookup. Both directions scan the same table of pairs, so a pair added there serves both,
 * and a value without an entry gets a fixed answer instead of a failure.
 */
#include "build/policy/launch_source.hpp"

#include <array>

namespace kivo::build::policy {
namespace {

using routing::RouteSource;

// Indexed by the enum's number, so the order must follow `LaunchSource`: `ProfileModelPolicy` is 4
// and reads the fifth text, "profile-model-policy".
constexpr std::array<std::string_view, 12> k_launch_source_labels = {
    "cli",   "overlay", "overlay-model-policy", "profile", "profile-model-policy", "settings-model-policy",
    "alias", "project", "config-order",         "config",  "provider",             "unset"};

struct SourcePair {
  RouteSource route;
  LaunchSource launch;
};

// The trip to the router and back loses `Project` and `Unset`: neither has a pair here, so both
// come back as `Provider`.
constexpr std::array<SourcePair, 10> k_source_pairs = {{
    {RouteSource::Cli, LaunchSource::Cli},
    {RouteSource::Overlay, LaunchSource::Overlay},
    {RouteSource::OverlayModelPolicy, LaunchSource::OverlayModelPolicy},
    {RouteSource::ProfileModelPolicy, LaunchSource::ProfileModelPolicy},
    {RouteSource::SettingsModelPolicy, LaunchSource::SettingsModelPolicy},
    {RouteSource::Profile, LaunchSource::Profile},
    {RouteSource::Alias, LaunchSource::Alias},
    {RouteSource::ConfigOrder, LaunchSource::ConfigOrder},
    {RouteSource::Config, LaunchSource::Config},
    {RouteSource::Provider, LaunchSource::Provider},
}};

}  // namespace

std::string_view launch_source_label(LaunchSource source) {
  auto index = static_cast<std::size_t>(source);
  return index < k_launch_source_labels.size() ? k_launch_source_labels[index] : "unset";
}

LaunchSource launch_source_for(RouteSource source) {
  for (const SourcePair& pair : k_source_pairs) {
    if (pair.route == source) {
      return pair.launch;
    }
  }
  return LaunchSource::Provider;
}

RouteSource route_source_for(LaunchSource source) {
  for (const SourcePair& pair : k_source_pairs) {
    if (pair.launch == source) {
      return pair.route;
    }
  }
  return RouteSource::Provider;
}

}  // namespace kivo::build::policy
