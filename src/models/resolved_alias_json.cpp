#include "models/resolved_alias_json.hpp"

#include <nlohmann/json.hpp>

#include "models/inventory_json.hpp"

namespace kivo::models {

nlohmann::json resolved_alias_json(const ResolvedModelAlias& resolved) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = resolved.name;
  out["model_id"] = resolved.model_id;
  out["provider"] = resolved.provider;
  out["harness"] = resolved.harness ? nlohmann::json(*resolved.harness) : nlohmann::json(nullptr);
  out["harness_source"] = std::string(harness_source_json(resolved.harness_source));
  out["harness_candidates"] = resolved.harness_candidates;
  if (resolved.description) {
    out["description"] = *resolved.description;
  }
  if (resolved.prompting) {
    out["prompting"] = *resolved.prompting;
  }
  if (resolved.default_effort) {
    out["default_effort"] = *resolved.default_effort;
  }
  if (resolved.autocompact) {
    out["autocompact"] = *resolved.autocompact;
  }
  if (resolved.autocompact_pct) {
    out["autocompact_pct"] = *resolved.autocompact_pct;
  }
  if (resolved.availability) {
    out["availability"] = availability_json(*resolved.availability);
  }
  return out;
}

}  // namespace kivo::models
