#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo::platform::process {

// The first executable regular file named `name` in a folder of PATH, as
// the folder joined with the name (an empty entry is the current folder);
// with PATH unset, the system's default search path. A name holding '/'
// or empty finds nothing.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace kivo::platform::process
