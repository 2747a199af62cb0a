#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kivo::cli {

// The migration hint for a filter flag that `models list` no longer has, or
// none. `args` are the process arguments, the program path first.
std::optional<std::string> removed_flag_hint(const std::vector<std::string>& args);

}  // namespace kivo::cli
