#include "models/inventory_json.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kivo::models {
nlohmann::json nullable_text_json(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json tier_scope_json(TierScope scope) { return std::string(tier_scope_label(scope)); }

nlohmann::json row_kind_json(ListRowKind kind) { return std::string(list_row_kind_label(kind)); }

nlohmann::json availability_status_json(AvailabilityStatus status) {
  return std::string(availability_status_label(status));
}

nlohmann::json availability_source_json(AvailabilitySource source) {
  return std::string(availability_source_label(source));
}

nlohmann::json probe_source_json(ListingProbe probe) { return std::string(listing_probe_label(probe)); }

nlohmann::json harness_model_json(const HarnessModel& model) {
  nlohmann::json out = nlohmann::json::object();
  out["harness"] = model.harness;
  out["harness_model_id"] = model.harness_model_id;
  out["kivo_provider"] = model.kivo_provider;
  return out;
}

nlohmann::json availability_json(const ModelAvailability& availability) {
  nlohmann::json paths = nlohmann::json::array();
  for (const HarnessModel& path : availability.runnable_paths) {
    paths.push_back(harness_model_json(path));
  }
  nlohmann::json out = nlohmann::json::object();
  out["runnable_paths"] = std::move(paths);
  out["source"] = availability_source_json(availability.source);
  out["status"] = availability_status_json(availability.status);
  return out;
}

nlohmann::json availability_evidence_json(const ListingEvidence& evidence) {
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = std::string(listing_evidence_kind_label(evidence));
  if (const auto* listed = std::get_if<ListingEvidence::Enumerated>(&evidence.value)) {
    out["auth_gated"] = listed->auth_gated;
    out["last_error"] = nullable_text_json(listed->last_error);
    out["latest_attempt_ok"] = listed->latest_attempt_ok;
    out["observed_at"] = listed->observed_at;
    out["probe"] = probe_source_json(listed->probe);
  } else {
    out["catalog_fetched_at"] = nullable_text_json(std::get<ListingEvidence::Inferred>(evidence.value).catalog_fetched_at);
  }
  return out;
}

}  // namespace kivo::models
