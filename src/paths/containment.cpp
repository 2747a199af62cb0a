#include "paths/containment.hpp"

#include <fmt/format.h>

#include <vector>

namespace kivo::paths {
namespace {

// Past this many links the system refuses the path itself (ELOOP).
constexpr int k_max_link_hops = 40;

// Queues the components of `path` so that the first comes out first.
void push_components(std::vector<std::filesystem::path>& pending, const std::filesystem::path& path) {
  std::filesystem::path relative = path.relative_path();
  std::vector<std::filesystem::path> names(relative.begin(), relative.end());
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

}  // namespace

std::filesystem::path resolve_as_created(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      return path.lexically_normal();
    }
    absolute = cwd / path;
  }
  std::vector<std::filesystem::path> pending;
  push_components(pending, absolute);
  std::filesystem::path result = absolute.root_path();
  // While true, `result` exists and holds no link, "." or "..": its parent
  // is the real one.
  bool existing = true;
  int hops = 0;
  while (!pending.empty()) {
    std::filesystem::path name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      // Below `result` nothing exists yet: the name ".." leaves was made by
      // the same creation, so it is undone by name.
      result = result.parent_path();
      if (!existing) {
        std::error_code ec;
        existing = std::filesystem::exists(std::filesystem::symlink_status(result, ec));
      }
      continue;
    }
    std::filesystem::path next = result / name;
    if (!existing) {
      result = std::move(next);
      continue;
    }
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::symlink_status(next, ec);
    if (ec || !std::filesystem::exists(status)) {
      result = std::move(next);
      existing = false;
      continue;
    }
    if (std::filesystem::is_symlink(status) && hops < k_max_link_hops) {
      std::filesystem::path target = std::filesystem::read_symlink(next, ec);
      if (!ec) {
        ++hops;
        // A dangling link is followed too: creating through it would land
        // where it points.
        if (target.is_absolute()) {
          result = target.root_path();
        }
        push_components(pending, target);
        continue;
      }
    }
    result = std::move(next);
  }
  return result;
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto in = inner.begin();
  for (const std::filesystem::path& name : outer) {
    if (name.empty()) {
      continue;  // the empty name after a trailing separator
    }
    while (in != inner.end() && in->empty()) {
      ++in;
    }
    if (in == inner.end() || *in != name) {
      return false;
    }
    ++in;
  }
  return true;
}

std::string Escape::message(std::string_view what) const {
  return fmt::format("{} lies in {} which is outside {}", what, resolved.string(), bound.string());
}

std::optional<Escape> find_escape(const std::filesystem::path& project_root, const std::filesystem::path& root,
                                  const std::filesystem::path& path) {
  const std::filesystem::path project = resolve_as_created(project_root);
  const std::filesystem::path bound = resolve_as_created(root);
  std::filesystem::path folder = resolve_as_created(path.parent_path());
  if (!lies_within(folder, project) || !lies_within(bound, project)) {
    return Escape{std::move(folder), project_root};
  }
  if (!lies_within(folder, bound)) {
    return Escape{std::move(folder), root};
  }
  return std::nullopt;
}

}  // namespace kivo::paths
