#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace kivo::compiler::skills {

// The name of the skill a staged file belongs to, under which its overlay
// is looked up: for `skill_dir`/SKILL.md the skill's own name (the caller's
// `fallback_name`, else the directory's name, else "unknown-skill"); for any
// other file the name of its directory (none when it has none or the name is
// not UTF-8). A rename pair of the dependency whose from is "skills/" and
// that name (else the bare name) replaces it with the last segment of its to.
// The file's own `name` key is never consulted: the name comes first.
std::optional<std::string> skill_name_for_path(const std::filesystem::path& file,
                                               const std::filesystem::path& skill_dir,
                                               std::span<const std::pair<std::string, std::string>> renames,
                                               const std::optional<std::string>& fallback_name);

}  // namespace kivo::compiler::skills
