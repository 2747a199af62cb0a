#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "error/result.hpp"

namespace kivo::platform::process {

// Starts `program` (a path, not looked up on PATH) with `args`, detached:
// in a new session, standard input and output on /dev/null, no other
// descriptor inherited, the caller's environment and working directory.
// It is not waited for. A NUL in the path or an argument starts nothing.
// Error: "start detached process" with the program; its `source` is the
// OS error, or a `DetachedError` for the NUL checks, whose texts are "NUL in
// detached executable path" and "NUL in executable argument".
Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

enum class DetachedError { nul_in_program = 1, nul_in_argument = 2 };
std::error_code make_error_code(DetachedError error);

}  // namespace kivo::platform::process

template <>
struct std::is_error_code_enum<kivo::platform::process::DetachedError> : std::true_type {};
