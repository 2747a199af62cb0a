#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::types {

// The text with every '\' turned into '/'.
std::string forward_slashes(std::string_view text);

// Equal when byte for byte equal once every '\' in each reads as '/'. No
// other normalisation: "a//b" and "a/b" differ, and so does letter case.
bool slash_paths_equal(std::string_view a, std::string_view b);

// The path's components joined with '/', ill-formed UTF-8 replaced by
// U+FFFD. Repeated separators, inner "." components and a trailing separator
// add nothing; a leading "." and ".." components stay. A root directory
// contributes an empty first component, so "/a" stays "/a".
std::string to_slash_text(const std::filesystem::path& path);

// How path fields are written to the manifests: every '\' as '/'.
std::string serialize_slash_path(const std::filesystem::path& path);

// The text without its leading '.' characters: how hook outputs name their
// target (".claude" gives "claude", "..." gives "").
std::string_view without_leading_dots(std::string_view text);

// None when `name` can be an agent file name on every platform; otherwise
// the reason: "agent `{}` contains portable filename-invalid character `{}`"
// or "agent `{}` would create reserved Windows device filename `{}`".
std::optional<std::string> check_agent_file_name(std::string_view name);

// Whether a hook command runs something inside "/hooks/{hook_name}/", with
// '\' read as '/' and doubled slashes collapsed once from the left.
bool command_references_hook(std::string_view command, std::string_view hook_name);

}  // namespace kivo::types
