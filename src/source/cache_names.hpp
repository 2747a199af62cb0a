#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace kivo::source {

// The per-user cache folder: `KIVO_CACHE_DIR` unchanged when set (an empty
// or blank value counts as unset), else the user's cache folder joined with
// kivo/cache, else .kivo/cache in the current directory. Never fails and
// creates nothing.
std::filesystem::path cache_root();

// A readable, short and unique folder name for a cache key: its safe
// segment cut to 60 bytes, "_", and 8 hex digits of the key's SHA-256.
// Fails only when the crypto library cannot be loaded.
Result<std::string> cache_entry_name(std::string_view key);

}  // namespace kivo::source
