#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "semver/version.hpp"

namespace kivo::source {

// A dependency's name: the key of the manifest's dependency tables.
using SourceName = std::string;

// A git commit id as git prints it.
using CommitHash = std::string;

// What locating or fetching one source produced.
struct ResolvedRef {
  SourceName source_name;
  // The chosen release tag's version; none for path sources and for a ref or
  // commit fetched without a tag.
  std::optional<semver::Version> version;
  std::optional<std::string> version_tag;  // the tag's full name
  std::optional<CommitHash> commit;        // none for path sources
  // The canonical directory of a path source, or the fetched tree of a git one.
  std::filesystem::path tree_path;
};

}  // namespace kivo::source
