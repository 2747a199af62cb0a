#include "source/local_path.hpp"

#include <fmt/format.h>

#include <system_error>

#include "paths/containment.hpp"
#include "paths/paths.hpp"

namespace kivo::source {
namespace {

namespace fs = std::filesystem;

AppError source_error(std::string_view source_name, std::string message) {
  return AppError::Source{std::string(source_name), std::move(message)};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<ResolvedRef> check_local_source_dir(const fs::path& path, const fs::path& base_dir,
                                           std::string_view source_name) {
  auto resolved = paths::resolve_canonical(base_dir, path.native(), std::nullopt);
  if (!resolved) {
    fs::path joined = path.is_absolute() ? path : base_dir / path;
    return source_error(source_name,
                        fmt::format("failed to resolve path `{}`: {}", joined.string(), resolved.error().message()));
  }
  fs::path canonical = std::move(resolved->path);
  std::error_code ec;
  fs::file_status status = fs::status(canonical, ec);
  if (ec || !fs::exists(status)) {
    return source_error(source_name, fmt::format("path does not exist: {}", canonical.string()));
  }
  if (!fs::is_directory(status)) {
    return source_error(source_name, fmt::format("path is not a directory: {}", canonical.string()));
  }
  return ResolvedRef{std::string(source_name), std::nullopt, std::nullopt, std::nullopt, std::move(canonical)};
}

Result<fs::path, JoinError> join_under_root(const fs::path& root, std::string_view relative) {
  auto refuse = [&](JoinRefusal kind) { return JoinError{kind, std::string(relative)}; };
  bool rooted = !relative.empty() && (relative.front() == '/' || relative.front() == '\\');
  bool drive = relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':';
  if (rooted || drive) {
    return refuse(JoinRefusal::absolute);
  }
  fs::path joined = root;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    std::string_view part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") {
      return refuse(JoinRefusal::escaping);
    }
    if (!part.empty() && part != ".") {
      joined /= part;
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  if (!paths::lies_within(joined, root)) {
    return refuse(JoinRefusal::escaping);
  }
  return joined;
}

Result<PackageLocation> package_root_under_checkout(std::string_view source_name, const fs::path& checkout_root,
                                                    const std::optional<types::SourceSubpath>& subpath) {
  std::string name(source_name);
  auto escapes = [&] { return AppError::SubpathEscapes{name, subpath->str(), checkout_root}; };

  fs::path package_root = checkout_root;
  if (subpath) {
    auto joined = join_under_root(checkout_root, subpath->str());
    if (!joined) {
      return escapes();
    }
    package_root = std::move(*joined);
  }

  std::error_code ec;
  fs::file_status status = fs::status(package_root, ec);
  if (ec || !fs::exists(status)) {
    if (subpath) {
      return AppError::SubpathMissing{name, subpath->str(), checkout_root};
    }
    return source_error(name,
                        fmt::format("package root does not exist under checkout root `{}`", checkout_root.string()));
  }
  if (!fs::is_directory(status)) {
    if (subpath) {
      return AppError::SubpathNotDirectory{name, subpath->str(), checkout_root};
    }
    return source_error(
        name, fmt::format("package root is not a directory under checkout root `{}`", checkout_root.string()));
  }

  fs::path canonical_checkout = fs::canonical(checkout_root, ec);
  if (ec) {
    return source_error(name, fmt::format("failed to canonicalize checkout root `{}`: {}", checkout_root.string(),
                                          ec.message()));
  }
  fs::path canonical_package = fs::canonical(package_root, ec);
  if (ec) {
    return source_error(
        name, fmt::format("failed to canonicalize package root `{}`: {}", package_root.string(), ec.message()));
  }
  // A link inside the tree may lead anywhere; only the followed path counts.
  if (!paths::lies_within(canonical_package, canonical_checkout)) {
    if (subpath) {
      return escapes();
    }
    return source_error(name, fmt::format("package root escapes checkout root `{}`", checkout_root.string()));
  }
  return PackageLocation{checkout_root, std::move(package_root)};
}

}  // namespace kivo::source
