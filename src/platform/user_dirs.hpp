#pragma once

#include <filesystem>
#include <optional>

namespace kivo::platform::user_dirs {

// The user's folder for data that may be thrown away: `XDG_CACHE_HOME`
// when set and absolute, else `$HOME/.cache`; none without either.
std::optional<std::filesystem::path> local_data();

// The user's folder for settings: `XDG_CONFIG_HOME` when set and absolute,
// else `$HOME/.config`; none without either.
std::optional<std::filesystem::path> roaming_data();

}  // namespace kivo::platform::user_dirs
