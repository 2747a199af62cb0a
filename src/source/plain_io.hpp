#pragma once

#include <filesystem>

#include "error/result.hpp"

namespace kivo::source {

// The cache operations report file-system failures in the plain form
// (operation "I/O operation", path "<unknown>"), keeping a refusal text of
// our own. Other errors pass unchanged.
using error::plain_io_error;

// Creates `dir` with its missing parents. Error: the plain I/O error.
Result<void> create_dirs_plain(const std::filesystem::path& dir);

}  // namespace kivo::source
