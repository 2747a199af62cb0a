/*
 * Puts a catalog status and its background refresh into words: short tags for both, and a warning
 * for the two stale statuses. The tags are looked up by the position of the alternative held in
 * the variant, so the arrays and the variants' alternatives must keep the same order.
 */
#include "models/catalog_cache/catalog_view.hpp"

#include <fmt/format.h>

namespace kivo::models::catalog_cache {
namespace {

std::string refresh_text(const BackgroundRefresh& refresh) {
  // Handled first because it carries a reason, and because its index 3 lies past the end of the
  // three texts below.
  if (const auto* failed = std::get_if<BackgroundRefresh::SpawnFailed>(&refresh.value)) {
    return "background refresh failed to spawn: " + failed->reason;
  }
  static constexpr std::string_view k_texts[] = {"background refresh started", "background refresh already in progress",
                                                 "background refresh suppressed by cooldown"};
  return std::string(k_texts[refresh.value.index()]);
}

}  // namespace

std::string_view refresh_tag(const BackgroundRefresh& refresh) {
  static constexpr std::string_view k_tags[] = {"spawned", "already_in_progress", "cooldown", "spawn_failed"};
  return k_tags[refresh.value.index()];
}

std::string_view status_tag(const CatalogStatus& status) {
  static constexpr std::string_view k_tags[] = {"already_fresh", "peer_refreshed", "refreshed",
                                                "stale",         "stale_fallback", "offline"};
  return k_tags[status.value.index()];
}

std::optional<std::string> catalog_warning(const CatalogStatus& status) {
  if (const auto* stale = std::get_if<CatalogStatus::Stale>(&status.value)) {
    // With a cooldown and the recorded reason `timeout`, the result is `using stale models cache;
    // background refresh suppressed by cooldown; previous refresh failed: timeout`.
    std::string previous = stale->last_failure ? "; previous refresh failed: " + *stale->last_failure : "";
    return fmt::format("using stale models cache; {}{}", refresh_text(stale->refresh), previous);
  }
  if (const auto* fallback = std::get_if<CatalogStatus::StaleFallback>(&status.value)) {
    return fmt::format("models cache refresh failed: {}; using stale cache", fallback->reason);
  }
  return std::nullopt;
}

}  // namespace kivo::models::catalog_cache
