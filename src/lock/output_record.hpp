#pragma once

#include <string>

#include "types/dest_path.hpp"

namespace kivo::lock {

// One output placed for a locked item: where it lies and under which target
// root. Its identity is the pair; roots compare byte for byte, destinations
// with `types::slash_paths_equal`.
struct OutputRecord {
  // ".kivo" for the canonical store, or a harness target such as ".claude";
  // taken as written, never validated.
  std::string target_root;
  types::DestPath dest_path;
};

}  // namespace kivo::lock
