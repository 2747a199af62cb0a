#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error/result.hpp"
#include "types/item_kind.hpp"

namespace kivo::paths {

// `base` with each '/'-separated piece of `relative` appended as one
// component. Empty pieces add a separator only where none precedes one, so
// doubled slashes collapse and a trailing '/' leaves a trailing separator.
std::filesystem::path join_forward_slash(const std::filesystem::path& base, std::string_view relative);

// The item name a destination records: the last '/' segment; an agent's
// loses a trailing ".md" (case-sensitive); a bootstrap document's is the
// segment before "/BOOTSTRAP.md" when the path ends so.
std::string item_name_from_dest(std::string_view dest_path, types::ItemKind kind);

struct CanonicalLocation {
  std::filesystem::path path;
  std::optional<std::string> subpath;
};

// `path_text` as given when absolute, else joined onto `base`, then
// canonicalised through the file system; `subpath` rides along unchanged.
// The error is the canonicalisation's own (a missing path, say).
Result<CanonicalLocation, std::error_code> resolve_canonical(const std::filesystem::path& base,
                                                                std::string_view path_text,
                                                                std::optional<std::string> subpath);

}  // namespace kivo::paths
