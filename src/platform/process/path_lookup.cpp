/*
 * Looks a bare program name up the way a shell would, walking the search path from left to right
 * and stopping at the first match.
 */
#include "platform/process/path_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/env.hpp"

namespace kivo::platform::process {
namespace {

std::string search_path() {
  if (std::optional<std::string> path = env::get("PATH")) {
    return *path;
  }
  // confstr with no buffer returns the size it needs, terminating NUL included, or 0 when there is
  // no value.
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (!fallback.empty()) {
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back();  // the terminating NUL confstr counts
  }
  return fallback;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  // Folders usually have the execute bit too, so the regular file check is what rules them out.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string path = search_path();
  std::string_view rest = path;
  while (true) {
    // Without a further colon, substr takes all that is left. "/a::/b" gives "/a", "." and "/b".
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace kivo::platform::process
