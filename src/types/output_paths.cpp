/*
 * Finds outputs by root and destination, removal using the same test as the query, so "skills\a"
 * and "skills/a" name one output while a record under another root stays.
 */
#include "types/output_paths.hpp"

#include <algorithm>

#include "types/path_text.hpp"

namespace kivo::types {

bool is_output_at(const OutputRecord& record, std::string_view target_root, std::string_view dest_path) {
  return record.target_root == target_root && slash_paths_equal(record.dest_path.str(), dest_path);
}

void remove_outputs_at(std::vector<OutputRecord>& outputs, std::string_view target_root, std::string_view dest_path) {
  std::erase_if(outputs, [&](const OutputRecord& record) { return is_output_at(record, target_root, dest_path); });
}

}  // namespace kivo::types
