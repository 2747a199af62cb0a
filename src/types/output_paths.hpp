#pragma once

#include <string_view>
#include <vector>

#include "types/output_record.hpp"

namespace kivo::types {

// Whether `record`'s target root equals `target_root` byte for byte and its
// destination equals `dest_path` under `slash_paths_equal`: the identity of
// an output.
bool is_output_at(const OutputRecord& record, std::string_view target_root, std::string_view dest_path);

// Drops every record whose target root equals `target_root` byte for byte
// and whose destination equals `dest_path` under `slash_paths_equal`; the
// others keep their order.
void remove_outputs_at(std::vector<OutputRecord>& outputs, std::string_view target_root, std::string_view dest_path);

}  // namespace kivo::types
