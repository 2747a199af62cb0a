#include "resolve/engine_fallback_json.hpp"

#include <nlohmann/json.hpp>

namespace kivo::resolve {

nlohmann::json engine_fallback_value(const EngineFallbackReport& report) {
  nlohmann::json skipped = nlohmann::json::array();
  for (const SkippedCandidate& candidate : report.skipped) {
    nlohmann::json requirements = nlohmann::json::array();
    for (const EngineRequirement& requirement : candidate.requirements) {
      requirements.push_back({{"engine", requirement.engine}, {"requirement", requirement.requirement}});
    }
    skipped.push_back({{"version", candidate.version}, {"requirements", std::move(requirements)}});
  }
  nlohmann::json value = nlohmann::json::object();
  value["source"] = report.source;
  value["skipped"] = std::move(skipped);
  value["selected_version"] = report.selected_version;
  value["engines"] = report.engines;
  return value;
}

}  // namespace kivo::resolve
