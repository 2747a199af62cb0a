#pragma once

#include <cstddef>
#include <cstdint>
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

// The longest file name, in bytes, that the file systems kivo writes to take.
inline constexpr std::size_t k_max_file_name_bytes = 255;

// What kivo adds to the name of a folder it replaces: the backup
// ".{name}.old" stands beside it while the new one moves in.
inline constexpr std::size_t k_folder_backup_bytes = 5;

// Why a text cannot be a name that kivo writes to disk or into a harness
// file.
enum class NameFault : std::uint8_t {
  // A NUL would end the path in each system call, so another file would be
  // written; a line break would start a forged line of a report.
  ControlCharacter,
  // Longer than a file system takes, with what kivo adds counted in.
  TooLong,
};

// The fault of `name` as a file name that kivo makes of it with `added`
// bytes of its own (an extension, a backup's dots); none when it has none.
std::optional<NameFault> file_name_fault(std::string_view name, std::size_t added = 0);

// The fault of `name` worded: "{what} `{name}` holds a control character"
// or "{what} `{name}` makes a file name longer than 255 bytes", the name
// with its control characters escaped.
std::optional<std::string> file_name_refusal(std::string_view what, std::string_view name, std::size_t added = 0);

// None when `name` can be an agent file name, "{name}.md", on every
// platform; otherwise the reason: the `file_name_refusal` of an "agent",
// "agent `{}` contains portable filename-invalid character `{}`" or "agent
// `{}` would create reserved Windows device filename `{}`".
std::optional<std::string> check_agent_file_name(std::string_view name);

// Whether a hook command runs something inside "/hooks/{hook_name}/", with
// '\' read as '/' and doubled slashes collapsed once from the left.
bool command_references_hook(std::string_view command, std::string_view hook_name);

}  // namespace kivo::types
