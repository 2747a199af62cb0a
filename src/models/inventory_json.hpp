#pragma once

#include <optional>
#include <string>

#include "jsonio/value.hpp"
#include "models/availability.hpp"
#include "models/curated_tier.hpp"
#include "models/listed_model.hpp"
#include "models/visibility.hpp"

// The JSON forms of the records the models commands print (`models list`,
// `models resolve` and the resolved alias object). Objects are generic, so
// they come with their keys sorted and print sorted.
namespace kivo::models {

// The text, or null without one.
jsonio::Value nullable_text_json(const std::optional<std::string>& text);

// "user", "project", "local".
jsonio::Value tier_scope_json(TierScope scope);
// "possible", "both", "declared".
jsonio::Value row_kind_json(ListRowKind kind);
// "runnable", "unavailable", "unknown".
jsonio::Value availability_status_json(AvailabilityStatus status);
// "route_rejected", ..., "cursor_probe".
jsonio::Value availability_source_json(AvailabilitySource source);
// "pi", "cursor", "opencode".
jsonio::Value probe_source_json(ListingProbe probe);
// "harness", "harness_model_id", "kivo_provider".
jsonio::Value harness_model_json(const HarnessModel& model);
// "runnable_paths", "source", "status".
jsonio::Value availability_json(const ModelAvailability& availability);
// Enumerated: "auth_gated", "kind", "last_error" (null when none),
// "latest_attempt_ok", "observed_at", "probe"; inferred: "catalog_fetched_at"
// (null when none), "kind".
jsonio::Value availability_evidence_json(const ListingEvidence& evidence);

}  // namespace kivo::models
