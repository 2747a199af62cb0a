#include "paths/paths.hpp"

namespace kivo::paths {
namespace {

std::string_view last_segment(std::string_view text) {
  std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

std::filesystem::path join_forward_slash(const std::filesystem::path& base, std::string_view relative) {
  if constexpr (std::filesystem::path::preferred_separator == '/') {
    // What appending each name as a path gives, joined as text and parsed
    // once: each append parsed the whole path again. No name holds a '/', so
    // none is absolute; a separator goes before a name unless one ends the
    // text so far.
    std::string out = base.native();
    out.reserve(out.size() + relative.size() + 1);
    while (true) {
      std::size_t slash = relative.find('/');
      if (!out.empty() && out.back() != '/') {
        out.push_back('/');
      }
      out.append(relative.substr(0, slash));
      if (slash == std::string_view::npos) {
        break;
      }
      relative.remove_prefix(slash + 1);
    }
    return std::filesystem::path(std::move(out));
  }
  std::filesystem::path out = base;
  while (true) {
    std::size_t slash = relative.find('/');
    // Appending an empty name adds a separator unless one ends the path.
    out /= std::filesystem::path(std::string(relative.substr(0, slash)));
    if (slash == std::string_view::npos) {
      break;
    }
    relative.remove_prefix(slash + 1);
  }
  return out;
}

std::string item_name_from_dest(std::string_view dest_path, types::ItemKind kind) {
  switch (kind) {
    case types::ItemKind::Agent: {
      std::string_view segment = last_segment(dest_path);
      if (segment.ends_with(".md")) {
        segment.remove_suffix(3);
      }
      return std::string(segment);
    }
    case types::ItemKind::BootstrapDoc: {
      constexpr std::string_view k_suffix = "/BOOTSTRAP.md";
      if (dest_path.ends_with(k_suffix)) {
        return std::string(last_segment(dest_path.substr(0, dest_path.size() - k_suffix.size())));
      }
      return std::string(last_segment(dest_path));
    }
    case types::ItemKind::Skill:
    case types::ItemKind::Hook:
    case types::ItemKind::McpServer:
      break;
  }
  return std::string(last_segment(dest_path));
}

Result<CanonicalLocation, std::error_code> resolve_canonical(const std::filesystem::path& base,
                                                                std::string_view path_text,
                                                                std::optional<std::string> subpath) {
  std::filesystem::path given{std::string(path_text)};
  std::filesystem::path joined = given.is_absolute() ? given : base / given;
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(joined, error);
  if (error) {
    return error;
  }
  return CanonicalLocation{std::move(canonical), std::move(subpath)};
}

}  // namespace kivo::paths
