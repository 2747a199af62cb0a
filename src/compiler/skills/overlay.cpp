/*
 * Writes the values a manifest overlay sets into a copy of a front matter and tracks whether
 * anything changed. apply_overlay takes the fields in turn, and each is compared with the current
 * value before it is written. A changed flag or tool list also loses its other spellings, so that
 * one key remains.
 */
#include "compiler/skills/overlay.hpp"

#include "compiler/tool_names/tool_list.hpp"

namespace kivo::compiler::skills {

std::vector<std::string_view> tool_key_aliases(std::string_view key) {
  std::vector<std::string_view> out;
  for (const ToolKeyAlias& row : k_tool_key_aliases) {
    std::string_view canonical = row.canonical;
    // The table stores keys with their colon, so "tools:" is compared as "tools", which matches
    // both allowed-tools and allowed_tools.
    if (canonical.ends_with(':')) {
      canonical.remove_suffix(1);
    }
    if (canonical == key) {
      out.push_back(row.alias);
    }
  }
  return out;
}

bool overlay_bool(yamlio::Mapping& mapping, std::string_view key, bool value, std::string_view underscore_key) {
  const yamlio::Value* current = mapping.find(key);
  // A value that is not a boolean leaves flag null and is overwritten like a missing key.
  const bool* flag = current ? current->untagged().as_bool() : nullptr;
  if (flag != nullptr && *flag == value) {
    return false;
  }
  // Set first: a new key lands at the end and the removal then moves it
  // into the place of the spelling it replaces.
  mapping.set(key, yamlio::Value::boolean(value));
  mapping.swap_remove(underscore_key);
  return true;
}

bool overlay_tool_list(yamlio::Mapping& mapping, std::string_view key, const std::vector<std::string>& list,
                       const std::vector<std::string_view>& aliases) {
  const yamlio::Value* current = mapping.find(key);
  // Aliases are consulted only when the canonical key is absent. If the list found under an alias
  // is already equal, the alias keeps its spelling.
  for (auto alias = aliases.begin(); current == nullptr && alias != aliases.end(); ++alias) {
    current = mapping.find(*alias);
  }
  if (current != nullptr && tool_names::value_strings(*current) == list) {
    return false;
  }
  mapping.set(key, yamlio::string_sequence(list));
  for (std::string_view alias : aliases) {
    mapping.swap_remove(alias);
  }
  return true;
}

OverlaidFrontmatter apply_overlay(const frontmatter::Frontmatter& input, const config::SkillOverlay& overlay) {
  OverlaidFrontmatter out{input, false};
  yamlio::Mapping& mapping = out.frontmatter.mapping;
  if (overlay.description) {
    const yamlio::Value* current = mapping.find("description");
    const std::string* text = current ? current->untagged().as_string() : nullptr;
    if (text == nullptr || *text != *overlay.description) {
      mapping.set("description", *overlay.description);
      out.changed = true;
    }
  }
  if (overlay.model_invocable) {
    out.changed |= overlay_bool(mapping, "model-invocable", *overlay.model_invocable, "model_invocable");
  }
  if (overlay.user_invocable) {
    out.changed |= overlay_bool(mapping, "user-invocable", *overlay.user_invocable, "user_invocable");
  }
  // An empty list means the overlay does not set it, so an overlay cannot clear a list this way.
  if (!overlay.tools.allowed.empty()) {
    out.changed |= overlay_tool_list(mapping, "tools", overlay.tools.allowed, tool_key_aliases("tools"));
  }
  if (!overlay.tools.disallowed.empty()) {
    out.changed |= overlay_tool_list(mapping, "disallowed-tools", overlay.tools.disallowed,
                                     tool_key_aliases("disallowed-tools"));
  }
  // The input may have had no front matter block, and the keys written above need one.
  if (out.changed) {
    out.frontmatter.has_block = true;
  }
  return out;
}

}  // namespace kivo::compiler::skills
