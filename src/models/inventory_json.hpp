#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

#include "models/availability.hpp"
#include "models/curated_tier.hpp"
#include "models/listed_model.hpp"
#include "models/visibility.hpp"

// The JSON forms of the records the models commands print (`models list`,
// `models resolve` and the resolved alias object). Objects are generic, so
// their keys print sorted.
namespace kivo::models {

// The text, or null without one.
nlohmann::json nullable_text_json(const std::optional<std::string>& text);

// "user", "project", "local".
nlohmann::json tier_scope_json(TierScope scope);
// "possible", "both", "declared".
nlohmann::json row_kind_json(ListRowKind kind);
// "runnable", "unavailable", "unknown".
nlohmann::json availability_status_json(AvailabilityStatus status);
// "route_rejected", ..., "cursor_probe".
nlohmann::json availability_source_json(AvailabilitySource source);
// "pi", "cursor", "opencode".
nlohmann::json probe_source_json(ListingProbe probe);
// "harness", "harness_model_id", "kivo_provider".
nlohmann::json harness_model_json(const HarnessModel& model);
// "runnable_paths", "source", "status".
nlohmann::json availability_json(const ModelAvailability& availability);
// Enumerated: "auth_gated", "kind", "last_error" (null when none),
// "latest_attempt_ok", "observed_at", "probe"; inferred: "catalog_fetched_at"
// (null when none), "kind".
nlohmann::json availability_evidence_json(const ListingEvidence& evidence);

}  // namespace kivo::models
