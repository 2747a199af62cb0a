#include "cli/commands/unlink.hpp"

#include <algorithm>

#include "config/targets.hpp"

namespace kivo::cli::unlink {

void drop_target_entries(std::vector<std::string>& targets, std::string_view target) {
  std::erase_if(targets, [&](const std::string& entry) { return config::parse_target(entry).dir_name == target; });
}

}  // namespace kivo::cli::unlink
