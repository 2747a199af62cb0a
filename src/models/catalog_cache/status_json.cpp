/*
 * Turns the outcome of a catalog load into JSON. The variant's alternative decides which keys join
 * the tag, and a stale status nests the object that describes its background refresh.
 */
#include "models/catalog_cache/status_json.hpp"

#include <string>

namespace kivo::models::catalog_cache {

using jsonio::Value;

Value background_refresh_json(const BackgroundRefresh& refresh) {
  Value out = Value::object();
  // Goes in before "status" so the keys are already in order; this object is not sorted here,
  // unlike the one in `catalog_status_json`.
  if (const auto* failed = std::get_if<BackgroundRefresh::SpawnFailed>(&refresh.value)) {
    out.insert("reason", Value::string(failed->reason));
  }
  out.insert("status", Value::string(std::string(refresh_tag(refresh))));
  return out;
}

Value catalog_status_json(const CatalogStatus& status) {
  Value out = Value::object();
  out.insert("status", Value::string(std::string(status_tag(status))));
  // An alternative without a branch here yields the tag alone.
  if (const auto* refreshed = std::get_if<CatalogStatus::Refreshed>(&status.value)) {
    out.insert("models_count", Value::unsigned_integer(refreshed->models_count));
  } else if (const auto* stale = std::get_if<CatalogStatus::Stale>(&status.value)) {
    out.insert("refresh", background_refresh_json(stale->refresh));
    out.insert("last_failure", jsonio::string_or_null(stale->last_failure));
  } else if (const auto* fallback = std::get_if<CatalogStatus::StaleFallback>(&status.value)) {
    out.insert("reason", Value::string(fallback->reason));
  }
  return jsonio::sorted(std::move(out));
}

}  // namespace kivo::models::catalog_cache
