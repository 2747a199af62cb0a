#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "diagnostic/diagnostic.hpp"

// What every stage that deletes a copy it placed in a target asks first: a
// copy the user changed since holds their work, and stays.
namespace kivo::target {

// Whether what stands at `path`, a copy the lock records with the
// checksums `recorded`, holds anything the user wrote since: content none
// of them gives (an edit, a file added to a folder) or content that cannot
// be hashed. A missing path holds nothing, a link goes as one entry with
// nothing behind it, and without a recorded checksum (a pending deletion)
// there is nothing to tell an edit by.
bool holds_local_edits(const std::filesystem::path& path, std::span<const std::string> recorded);

// The warning `target-divergent` for `item_path` under `target_root`, a
// copy no longer wanted that stays as it is because the user edited it,
// and that kivo stops managing.
void kept_edited_copy(std::string_view target_root, std::string_view item_path, Diagnostics& diagnostics);

}  // namespace kivo::target
