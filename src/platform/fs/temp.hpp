#pragma once

#include <filesystem>
#include <string_view>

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

// A new empty file in `dir` named `prefix` and 6 random letters or digits,
// created exclusively and closed again: the name is unique among the
// processes that make their names this way in `dir`. Error: "create file"
// with `dir`.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& dir, std::string_view prefix);

// A new directory with the same kind of name, default mode under the umask.
Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& dir);

}  // namespace kivo::platform::fs
