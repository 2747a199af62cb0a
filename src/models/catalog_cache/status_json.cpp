#include "models/catalog_cache/status_json.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kivo::models::catalog_cache {

nlohmann::json background_refresh_json(const BackgroundRefresh& refresh) {
  nlohmann::json out = nlohmann::json::object();
  out["status"] = std::string(refresh_tag(refresh));
  if (const auto* failed = std::get_if<BackgroundRefresh::SpawnFailed>(&refresh.value)) {
    out["reason"] = failed->reason;
  }
  return out;
}

nlohmann::json catalog_status_json(const CatalogStatus& status) {
  nlohmann::json out = nlohmann::json::object();
  out["status"] = std::string(status_tag(status));
  if (const auto* refreshed = std::get_if<CatalogStatus::Refreshed>(&status.value)) {
    out["models_count"] = refreshed->models_count;
  } else if (const auto* stale = std::get_if<CatalogStatus::Stale>(&status.value)) {
    out["refresh"] = background_refresh_json(stale->refresh);
    out["last_failure"] = stale->last_failure ? nlohmann::json(*stale->last_failure) : nlohmann::json(nullptr);
  } else if (const auto* fallback = std::get_if<CatalogStatus::StaleFallback>(&status.value)) {
    out["reason"] = fallback->reason;
  }
  return out;
}

}  // namespace kivo::models::catalog_cache
