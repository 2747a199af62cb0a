/*
 * Builds the JSON form of an engine fallback report from the inside out: requirements into
 * candidates, candidates into the report object, with the order of each list kept.
 */
#include "resolve/engine_fallback_json.hpp"

namespace kivo::resolve {

jsonio::Value engine_fallback_value(const EngineFallbackReport& report) {
  using jsonio::Value;
  Value skipped = Value::array();
  for (const SkippedCandidate& candidate : report.skipped) {
    Value requirements = Value::array();
    for (const EngineRequirement& requirement : candidate.requirements) {
      requirements.push_back(Value::object(
          {{"engine", Value::string(requirement.engine)}, {"requirement", Value::string(requirement.requirement)}}));
    }
    // The finished array is moved in, so `requirements` has to be created anew for each candidate;
    // one without requirements still gets an empty array.
    skipped.push_back(
        Value::object({{"requirements", std::move(requirements)}, {"version", Value::string(candidate.version)}}));
  }
  return Value::object({{"engines", jsonio::string_array(report.engines)},
                        {"selected_version", Value::string(report.selected_version)},
                        {"skipped", std::move(skipped)},
                        {"source", Value::string(report.source)}});
}

}  // namespace kivo::resolve
