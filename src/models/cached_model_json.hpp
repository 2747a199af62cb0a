#pragma once

// The JSON form of a catalog row, as the models cache stores it.

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"
#include "models/cached_model.hpp"

namespace kivo::models {

// One object: "id" and "provider" always, then "release_date",
// "description", "context_window", "max_output", "cost_input",
// "cost_output", "cost_cache_read", "cost_cache_write", "cost_reasoning",
// each only when set, in this order.
jsonio::Value cached_model_value(const CachedModel& row);

// An object with "id" and "provider" required; every other key of the
// record absent or null for none; the two integer fields refuse a fraction,
// the costs take any number. Unknown keys are skipped, a key given twice is
// refused. The record is named "struct CachedModel".
jsonio::JsonResult<CachedModel> read_cached_model(const jsonio::Value& value);

}  // namespace kivo::models
