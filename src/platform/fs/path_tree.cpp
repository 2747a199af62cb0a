/*
 * Fills in ancestors from the outermost inwards, then sets the path itself.
 */
#include "platform/fs/path_tree.hpp"

namespace kivo::platform::fs {

void path_tree_insert(PathTree& tree, const std::string& relative, std::optional<std::string> checksum) {
  // "a/b/c" adds "a" and "a/b"; `try_emplace` leaves entries already there untouched.
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    tree.try_emplace(relative.substr(0, slash), std::nullopt);
  }
  tree.insert_or_assign(relative, std::move(checksum));
}

}  // namespace kivo::platform::fs
