/*
 * Turns a declared source into an identity, reducing a url to its canonical id and resolving a
 * path against the base directory, and names the kind of origin a dependency entry has.
 */
#include "source/source_identity.hpp"

#include "paths/paths.hpp"
#include "source/canonical/canonical_id.hpp"

namespace kivo::source {

types::SourceIdentity source_identity(const std::filesystem::path& base_dir, const DeclaredSource& source,
                                      const std::optional<types::SourceSubpath>& subpath) {
  types::SourceIdentity identity;
  if (const auto* url = std::get_if<types::SourceIdentity::Url>(&source)) {
    identity.location = types::SourceIdentity::Url{canonical::canonical_source_id(url->text)};
  } else {
    const std::filesystem::path& path = std::get<types::SourceIdentity::Path>(source).path;
    auto resolved = paths::resolve_canonical(base_dir, path.native(), std::nullopt);
    if (resolved) {
      identity.location = types::SourceIdentity::Path{std::move(resolved->path)};
    } else {
      // A directory that does not exist yet keeps the path as joined; the
      // location check reports it later.
      identity.location = types::SourceIdentity::Path{path.is_absolute() ? path : base_dir / path};
    }
  }
  if (subpath) {
    identity.subpath = subpath->str();
  }
  return identity;
}

std::string_view dependency_origin(const std::optional<std::string>& url,
                                   const std::optional<std::filesystem::path>& path) {
  if (url) {
    return "git";
  }
  return path ? "path" : "registry";
}

}  // namespace kivo::source
