#pragma once

#include <filesystem>

#include "error/result.hpp"

namespace kivo::platform::fs {

// A file made new beside the one it will replace: ".tmp" and 6 random
// letters or digits, created exclusively (never an existing file), open
// for writing and closed on exec. The mode is the default one under the
// umask, not the private 0600 of `mkstemp`.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
};
Result<TempFile> create_temp_file(const std::filesystem::path& dir);

// A new directory with the same kind of name, default mode under the umask.
Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& dir);

}  // namespace kivo::platform::fs
