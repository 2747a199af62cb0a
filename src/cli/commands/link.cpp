#include "cli/commands/link.hpp"

#include <vector>

#include "compiler/harness_traits.hpp"

namespace kivo::cli::link {

std::map<std::string, std::set<std::string>> linked_target_set(const lock::LockFile& lock,
                                                               std::span<const types::TargetHarness> harnesses) {
  std::vector<std::string> names;
  names.reserve(harnesses.size());
  for (types::TargetHarness harness : harnesses) {
    names.emplace_back(compiler::harness_traits(harness).dir);
  }
  return recorded_native_agent_files(lock, names);
}

}  // namespace kivo::cli::link
