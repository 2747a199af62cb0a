/*
 * Copies the routing preferences into a record that owns them, then derives from it the request
 * view that routing reads. The view refers to lists inside the record, so the record has to stay
 * alive and unchanged while a view of it is in use. The two cleaners at the end work on raw
 * settings entries; the router calls them during routing, and they report bad entries as warning
 * texts rather than as errors.
 */
#include "routing/route_request.hpp"

#include "config/targets.hpp"
#include "models/alias_resolution.hpp"
#include "text/unicode.hpp"

namespace kivo::routing {

RouteRequestData build_route_request(std::string_view model_token, std::optional<std::string_view> explicit_provider,
                                     std::optional<std::string_view> provider_constraint,
                                     const harness::probe::InstalledHarnesses& installed,
                                     std::optional<std::span<const std::string>> catalog_model_keys,
                                     const config::RoutingPreferences& preferences) {
  RouteRequestData data;
  data.linked_harnesses = preferences.enabled_harnesses;
  data.provider_order = preferences.provider_order;
  std::vector<types::Harness> order;
  order.reserve(preferences.harness_order.size());
  for (const config::HarnessOrderEntry& entry : preferences.harness_order) {
    order.push_back(entry.harness);
  }
  data.harness_order = models::candidate_harness_names(order);
  if (preferences.default_harness) {
    data.default_harness = models::selected_harness_name(preferences.default_harness->second);
  }
  data.model_token = model_token;
  // Only the address is kept, so a temporary passed here would leave the pointer dangling as soon
  // as the calling statement ends.
  data.installed = &installed;
  data.explicit_provider = explicit_provider;
  data.provider_constraint = provider_constraint;
  data.catalog_model_keys = catalog_model_keys;
  return data;
}

RouteRequest route_request_input(const RouteRequestData& data) {
  RouteRequest request;
  request.linked_harnesses = data.linked_harnesses;
  request.model_token = data.model_token;
  request.installed = data.installed;
  request.explicit_provider = data.explicit_provider;
  request.provider_constraint = data.provider_constraint;
  if (data.provider_order) {
    request.provider_order = *data.provider_order;
  }
  // An unset order stays unset instead of becoming an empty list: the router answers an absent
  // order with the built-in one, but an empty one with a diagnostic.
  if (data.harness_order) {
    request.harness_order = *data.harness_order;
  }
  if (data.default_harness) {
    request.default_harness = *data.default_harness;
  }
  request.catalog_model_keys = data.catalog_model_keys;
  return request;
}

HarnessOrderNames parse_harness_order(std::span<const std::string> entries) {
  HarnessOrderNames out;
  for (const std::string& entry : entries) {
    if (std::optional<types::Harness> harness = types::parse_harness(entry)) {
      out.names.emplace_back(types::descriptor(*harness).name);
    } else {
      out.warnings.push_back(config::unrecognized_harness_order_warning(entry));
    }
  }
  return out;
}

std::optional<std::string> check_provider_order_entry(std::vector<std::string>& warnings, std::string_view entry) {
  std::string_view trimmed = text::trim_white_space(entry);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  std::string name = text::ascii_lower(trimmed);
  // An unknown provider is still returned after its warning and so keeps its place in the order;
  // only blank entries drop out.
  if (!config::is_known_order_provider(name)) {
    warnings.push_back(config::unknown_order_provider_warning(entry));
  }
  return name;
}

}  // namespace kivo::routing
