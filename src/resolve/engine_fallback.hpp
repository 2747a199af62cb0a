#pragma once

#include <string>
#include <vector>

#include "semver/version.hpp"

namespace kivo::resolve {

// One engine requirement of a package that the running engine does not meet.
struct UnsatisfiedRequirement {
  std::string requirement;  // exactly as written in the manifest
  std::string engine;       // "kivo" or "halvoran"
  semver::Version running;

  bool operator==(const UnsatisfiedRequirement&) const = default;
};

struct EngineRequirement {
  std::string engine;
  std::string requirement;
};

struct SkippedCandidate {
  std::string version;
  std::vector<EngineRequirement> requirements;
};

// One source whose newest candidates were passed over for their engine
// requirements.
struct EngineFallbackReport {
  std::string source;
  std::vector<SkippedCandidate> skipped;
  std::string selected_version;
  std::vector<std::string> engines;  // each once, in first-seen order
};

}  // namespace kivo::resolve
