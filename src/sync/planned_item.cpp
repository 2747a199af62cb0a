#include "sync/planned_item.hpp"

namespace kivo::sync {

bool is_current_dir(const std::filesystem::path& path) {
  int components = 0;
  for (const std::filesystem::path& part : path) {
    // A trailing separator shows as one empty last component.
    if (part.empty()) {
      continue;
    }
    if (part != "." || ++components > 1) {
      return false;
    }
  }
  return components == 1;
}

}  // namespace kivo::sync
