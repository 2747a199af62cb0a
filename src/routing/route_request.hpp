#pragma once

// What sits between the commands and the router: the request built from a
// caller's parts and the project's routing preferences, and the cleaning of
// the routing settings' entries.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "routing/route_records.hpp"

namespace kivo::config {
struct RoutingPreferences;
}  // namespace kivo::config

namespace kivo::routing {

// The owned record a `RouteRequest` view is taken from. The borrowed parts
// must outlive it.
struct RouteRequestData {
  // Copies of the preferences.
  std::optional<std::set<types::Harness>> linked_harnesses;
  std::optional<std::vector<std::string>> provider_order;
  // Canonical names of the recognised entries, so positions count only those.
  std::optional<std::vector<std::string>> harness_order;
  std::optional<std::string> default_harness;
  // Borrowed.
  std::string_view model_token;
  const harness::probe::InstalledHarnesses* installed = nullptr;
  std::optional<std::string_view> explicit_provider;
  std::optional<std::string_view> provider_constraint;
  std::optional<std::span<const std::string>> catalog_model_keys;
};

RouteRequestData build_route_request(std::string_view model_token, std::optional<std::string_view> explicit_provider,
                                     std::optional<std::string_view> provider_constraint,
                                     const harness::probe::InstalledHarnesses& installed,
                                     std::optional<std::span<const std::string>> catalog_model_keys,
                                     const config::RoutingPreferences& preferences);

// The view the router reads: no explicit harness (a caller that has one sets
// it afterwards), nothing excluded. It borrows `data`.
RouteRequest route_request_input(const RouteRequestData& data);

struct HarnessOrderNames {
  std::vector<std::string> names;     // canonical, in entry order, repeats kept
  std::vector<std::string> warnings;  // one per unrecognised entry
};

HarnessOrderNames parse_harness_order(std::span<const std::string> entries);

// One `settings.provider_order` entry trimmed and ASCII-lowered; none when
// blank. An unknown provider adds its warning, naming the entry as written.
std::optional<std::string> check_provider_order_entry(std::vector<std::string>& warnings, std::string_view entry);

}  // namespace kivo::routing

// The request builders belong with the models commands' view of routing but
// live here, beside the records they fill, so that models stays below routing.
namespace kivo::models {
using routing::build_route_request;
using routing::route_request_input;
using routing::RouteRequestData;
}  // namespace kivo::models
