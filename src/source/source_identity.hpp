#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "types/dest_path.hpp"
#include "types/identity.hpp"

namespace kivo::source {

// A dependency's source as declared: its git URL as written, or its path.
using DeclaredSource = std::variant<types::SourceIdentity::Url, types::SourceIdentity::Path>;

// Never fails. A URL becomes its canonical source id. A path is joined to
// `base_dir` unless absolute and canonicalised; when that fails (the directory
// does not exist yet) the joined path stands as it is. The subpath is copied.
types::SourceIdentity source_identity(const std::filesystem::path& base_dir, const DeclaredSource& source,
                                      const std::optional<types::SourceSubpath>& subpath);

// "git" when a dependency entry has a `url`, else "path" when it has a
// `path`, else "registry".
std::string_view dependency_origin(const std::optional<std::string>& url,
                                   const std::optional<std::filesystem::path>& path);

}  // namespace kivo::source
