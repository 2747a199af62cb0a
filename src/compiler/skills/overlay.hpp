#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/overlay.hpp"
#include "frontmatter/frontmatter.hpp"
#include "yamlio/value.hpp"

// Writing a manifest overlay into a staged item's front matter, after its
// keys are canonical. An overlay that changes nothing reports so, and the
// staged file is then copied byte for byte.
namespace kivo::compiler::skills {

// The spellings of the tool keys that are not canonical, each with the key
// to use (with its colon, as the skill document's findings show it).
struct ToolKeyAlias {
  std::string_view alias;
  std::string_view canonical;
};
inline constexpr std::array<ToolKeyAlias, 3> k_tool_key_aliases = {{
    {"allowed-tools", "tools:"},
    {"allowed_tools", "tools:"},
    {"disallowed_tools", "disallowed-tools:"},
}};

// The aliases, in table order, whose canonical key is `key`.
std::vector<std::string_view> tool_key_aliases(std::string_view key);

struct OverlaidFrontmatter {
  frontmatter::Frontmatter frontmatter;
  bool changed = false;
};

// The overlay's description, invocability flags and tool lists written over
// the front matter; lists replace, never merge. Never fails.
OverlaidFrontmatter apply_overlay(const frontmatter::Frontmatter& input, const config::SkillOverlay& overlay);

// Writes `value` under the hyphenated `key` and removes `underscore_key`,
// unless `key` already holds `value`. True when the mapping changed.
bool overlay_bool(yamlio::Mapping& mapping, std::string_view key, bool value, std::string_view underscore_key);

// Writes `list` under `key` and removes the `aliases`, unless the current
// list (under `key`, else the first alias present; a string counting as a
// one-entry list) is equal to it. True when the mapping changed.
bool overlay_tool_list(yamlio::Mapping& mapping, std::string_view key, const std::vector<std::string>& list,
                       const std::vector<std::string_view>& aliases);

}  // namespace kivo::compiler::skills
