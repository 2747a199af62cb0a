#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/overlay.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "types/item_kind.hpp"

namespace kivo::sync {

// Stages one of the project's own items at `staging_dir`/"_local"/
// `staging_folder_name(label)`/`dialect_dir_name(dialect)`, replacing an
// earlier copy; `label` is "{kind}:{name}" as the plan builds it. Skills,
// hooks and bootstrap documents are walked as trees (`excluded` left out,
// the project's reserved paths for a skill that is the project root);
// agents and MCP servers are staged as their one file under its own name.
// `item_name` is the name of a skill at `source` itself. The result is the
// staged directory, or the staged file. Errors: those of the walk and of
// `stage_file`, `local_agent_name_error` for a file kind whose path has no
// file name, `AppError::Internal` for a source inside the staged copy.
Result<std::filesystem::path> stage_local_item(const std::filesystem::path& source, types::ItemKind kind,
                                               types::Dialect dialect, const config::SkillOverlays& overlays,
                                               const std::filesystem::path& staging_dir, std::string_view label,
                                               const std::optional<std::string>& item_name,
                                               std::span<const std::filesystem::path> excluded,
                                               Diagnostics& diagnostics);

// True when the file at `path` begins with "<<<<<<<" or holds a line feed
// followed by it; false also when it cannot be read.
bool has_conflict_markers(const std::filesystem::path& path);

}  // namespace kivo::sync
