#pragma once

#include <filesystem>
#include <string_view>

#include "config/overlay.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "resolve/package_stager.hpp"
#include "types/item_kind.hpp"

namespace kivo::sync {

// Replaces `destination` with a copy of the package tree at `source`: the
// old copy is removed first, so files gone upstream are gone here too.
// Left out: the root's `.git`, and any directory holding the destination
// (a path package enclosing the staging folder would copy into itself).
// A link is copied as what it points to when that lies inside `source`;
// one that leads out, nowhere, or into a folder being copied is skipped
// with the warning `staged-link-skipped`. Files are copied as they are.
// Errors: the generic I/O error of a removal, creation or copy; a FIFO,
// socket or device node is refused as an unsupported entry; a `source` at
// or below `destination` (a staged copy staged again) is
// `AppError::Internal`, and nothing is removed.
Result<void> stage_copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                             types::Dialect dialect, const config::SkillOverlays& overlays,
                             resolve::RenamePairs renames, std::string_view package_name, Diagnostics& diagnostics);

}  // namespace kivo::sync
