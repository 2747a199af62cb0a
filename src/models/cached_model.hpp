#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::models {

// One row of the public model catalog, as the models cache stores it. Rows
// travel as lists in catalog order.
struct CachedModel {
  // May itself hold a provider, a slash and a model.
  std::string id;
  // The catalog's provider name as stored (often a display name: "OpenAI").
  std::string provider;
  // Compared as plain text.
  std::optional<std::string> release_date;
  std::optional<std::string> description;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output;
  std::optional<double> cost_input;
  std::optional<double> cost_output;
  std::optional<double> cost_cache_read;
  std::optional<double> cost_cache_write;
  std::optional<double> cost_reasoning;

  bool operator==(const CachedModel&) const = default;
};

}  // namespace kivo::models
