/*
 * Turns model records into JSON values, building the larger objects from the small converters
 * above them. Enum words come from the label functions, so changing a label there also changes the
 * JSON.
 */
#include "models/inventory_json.hpp"

#include <string>

namespace kivo::models {

using jsonio::Value;

// An absent text becomes an explicit null, so the key stays in the object.
Value nullable_text_json(const std::optional<std::string>& text) { return jsonio::string_or_null(text); }

Value tier_scope_json(TierScope scope) { return Value::string(std::string(tier_scope_label(scope))); }

Value row_kind_json(ListRowKind kind) { return Value::string(std::string(list_row_kind_label(kind))); }

Value availability_status_json(AvailabilityStatus status) {
  return Value::string(std::string(availability_status_label(status)));
}

Value availability_source_json(AvailabilitySource source) {
  return Value::string(std::string(availability_source_label(source)));
}

Value probe_source_json(ListingProbe probe) { return Value::string(std::string(listing_probe_label(probe))); }

// The keys here are already listed in byte order, and no sort follows; a new key has to go in its
// sorted place.
Value harness_model_json(const HarnessModel& model) {
  return Value::object({{"harness", Value::string(model.harness)},
                        {"harness_model_id", Value::string(model.harness_model_id)},
                        {"kivo_provider", Value::string(model.kivo_provider)}});
}

// The paths keep the order they have in the record, and without any the key holds an empty array.
Value availability_json(const ModelAvailability& availability) {
  Value paths = Value::array();
  for (const HarnessModel& path : availability.runnable_paths) {
    paths.push_back(harness_model_json(path));
  }
  return Value::object({{"runnable_paths", std::move(paths)},
                        {"source", availability_source_json(availability.source)},
                        {"status", availability_status_json(availability.status)}});
}

Value availability_evidence_json(const ListingEvidence& evidence) {
  Value out = Value::object();
  out.insert("kind", Value::string(std::string(listing_evidence_kind_label(evidence))));
  // The else branch takes whatever isn't Enumerated to be Inferred; std::get would throw for a
  // third alternative.
  if (const auto* listed = std::get_if<ListingEvidence::Enumerated>(&evidence.value)) {
    out.insert("auth_gated", Value::boolean(listed->auth_gated));
    out.insert("last_error", nullable_text_json(listed->last_error));
    out.insert("latest_attempt_ok", Value::boolean(listed->latest_attempt_ok));
    out.insert("observed_at", Value::unsigned_integer(listed->observed_at));
    out.insert("probe", probe_source_json(listed->probe));
  } else {
    out.insert("catalog_fetched_at",
               nullable_text_json(std::get<ListingEvidence::Inferred>(evidence.value).catalog_fetched_at));
  }
  // "kind" went in first, yet it belongs after "auth_gated" and "catalog_fetched_at", so the
  // finished object is sorted.
  return jsonio::sorted(std::move(out));
}

}  // namespace kivo::models
