#pragma once

#include <filesystem>

#include "error/result.hpp"

namespace kivo::platform::process {

// The absolute path of the running program's own executable, as the kernel
// reports it. Error: "read current executable" with /proc/self/exe.
Result<std::filesystem::path> current_exe();

// The running program's process id.
long current_pid();

}  // namespace kivo::platform::process
