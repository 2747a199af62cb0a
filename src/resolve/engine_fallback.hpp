#pragma once

#include <string>
#include <vector>

namespace kivo::resolve {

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
