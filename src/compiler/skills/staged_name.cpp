/*
 * Finds the name of the skill that a staged file belongs to, first from its path and then through
 * the dependency's rename pairs. A matching pair contributes only the last segment of its target,
 * which renamed_segment extracts.
 */
#include "compiler/skills/staged_name.hpp"

#include <algorithm>
#include <string_view>

#include "discover/discover.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::skills {
namespace {

// The last '/'-separated segment of a rename target, '\' read as '/' and a
// trailing '/' ignored.
std::string renamed_segment(std::string to) {
  // For example, "skills\new\" becomes "skills/new/", loses its trailing slash and yields "new".
  std::replace(to.begin(), to.end(), '\\', '/');
  std::string_view path = to;
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<std::string> skill_name_for_path(const std::filesystem::path& file,
                                               const std::filesystem::path& skill_dir,
                                               std::span<const std::pair<std::string, std::string>> renames,
                                               const std::optional<std::string>& fallback_name) {
  std::string base;
  // Path equality compares the spelling and does not consult the disk, so file and skill_dir must
  // be written in the same form.
  if (file == skill_dir / "SKILL.md") {
    base = discover::skill_name_or_dir(skill_dir, fallback_name);
  } else {
    std::string parent = file.parent_path().filename().native();
    if (parent.empty() || !text::is_valid_utf8(parent)) {
      return std::nullopt;
    }
    base = std::move(parent);
  }
  const std::string prefixed = "skills/" + base;
  // The whole list is searched for the prefixed form first, so a "skills/a" pair wins even over an
  // earlier bare "a" pair.
  auto pair = std::find_if(renames.begin(), renames.end(), [&](const auto& p) { return p.first == prefixed; });
  if (pair == renames.end()) {
    pair = std::find_if(renames.begin(), renames.end(), [&](const auto& p) { return p.first == base; });
  }
  if (pair == renames.end()) {
    return base;
  }
  return renamed_segment(pair->second);
}

}  // namespace kivo::compiler::skills
