/*
 * Finds the user's base folders from the environment: an XDG variable is tried first, then a fixed
 * child of `HOME`. Both go through the same absolute-path check.
 */
#include "platform/user_dirs.hpp"

#include "platform/env.hpp"

namespace kivo::platform::user_dirs {
namespace {

// Relative values are ignored, as the XDG base directory rules ask.
std::optional<std::filesystem::path> absolute_var(const char* name) {
  std::optional<std::string> value = env::get_folder(name);
  if (!value || value->front() != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(*value);
}

// With `XDG_CACHE_HOME=cache` and `HOME=/home/u`, the relative value is dropped and the result is
// `/home/u/.cache`. The folder is not created or checked for existence here.
std::optional<std::filesystem::path> xdg_or_home(const char* variable, const char* home_child) {
  if (std::optional<std::filesystem::path> dir = absolute_var(variable)) {
    return dir;
  }
  if (std::optional<std::filesystem::path> home = absolute_var("HOME")) {
    return *home / home_child;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> roaming_data() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

}  // namespace kivo::platform::user_dirs
