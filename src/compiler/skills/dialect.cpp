/*
 * Turns front matter written in one harness's dialect into the canonical keys by removing,
 * renaming and rewriting entries of a mapping. `normalize_dialect_frontmatter` copies its input,
 * drops the MCP tool keys from items that are not configuration, and then runs the steps of the
 * dialect, which differ for agents and other kinds. The steps edit the same mapping in place, so
 * their order decides which of two competing spellings survives. Each one reports whether it
 * changed anything, and the results are joined with `|=`, which does not short-circuit, so a step
 * runs whatever the earlier ones returned.
 */
#include "compiler/skills/dialect.hpp"

#include <array>
#include <optional>

#include "compiler/mcp_ref/mcp_ref.hpp"
#include "compiler/tool_names/server_tools.hpp"
#include "compiler/tool_names/tool_list.hpp"
#include "frontmatter/fields.hpp"

namespace kivo::compiler::skills {
namespace {

using types::TargetHarness;

// A boolean, looked through a tag.
std::optional<bool> dialect_bool(const yamlio::Value* value) {
  // A missing key and a value that is not a boolean both give none. Callers therefore compare with
  // `== true` or `== false`, and none matches neither.
  if (value == nullptr) {
    return std::nullopt;
  }
  const bool* flag = value->untagged().as_bool();
  return flag ? std::optional<bool>(*flag) : std::nullopt;
}

// Presence alone counts here: a key whose value is not a boolean still blocks the conversions
// below.
bool has_model_invocable(const yamlio::Mapping& mapping) {
  return frontmatter::get_either_spelling(mapping, "model-invocable").has_value();
}

// `disallowedTools` becomes `disallowed-tools` unless a canonical spelling
// is there already, in which case its value is dropped.
bool rename_disallowed_tools(yamlio::Mapping& mapping) {
  std::optional<yamlio::Value> value = mapping.swap_remove("disallowedTools");
  if (!value) {
    return false;
  }
  // Both spellings are tested, or an item with `disallowed_tools` would end up with two deny
  // lists.
  if (!mapping.contains("disallowed-tools") && !mapping.contains("disallowed_tools")) {
    mapping.set("disallowed-tools", std::move(*value));
  }
  return true;
}

// The servers of `mcpServers` granted in `tools`; dropping the key alone is
// no change.
bool merge_mcp_servers(yamlio::Mapping& mapping) {
  std::optional<yamlio::Value> servers = mapping.swap_remove("mcpServers");
  if (!servers) {
    return false;
  }
  return tool_names::add_mcp_server_tools(mapping, tool_names::value_strings(*servers));
}

// `disable-model-invocation: true` becomes `model-invocable: false` unless
// an invocability key is written already.
bool convert_invocation(yamlio::Mapping& mapping) {
  const bool keep_existing = has_model_invocable(mapping);
  std::optional<yamlio::Value> disable = mapping.swap_remove("disable-model-invocation");
  if (!disable) {
    return false;
  }
  // Only true needs a new key. `disable-model-invocation: false` just disappears, which leaves the
  // skill reader's default of true in place, and the removal still counts as a change.
  if (!keep_existing && dialect_bool(&*disable) == true) {
    mapping.set("model-invocable", yamlio::Value::boolean(false));
  }
  return true;
}

// A Cursor rule's `alwaysApply` as invocability.
bool convert_cursor_rule(yamlio::Mapping& mapping) {
  // An explicit invocability key outranks `alwaysApply`, whatever either one holds.
  if (has_model_invocable(mapping)) {
    return false;
  }
  std::optional<bool> always = dialect_bool(mapping.find("alwaysApply"));
  if (always == true) {
    mapping.set("model-invocable", yamlio::Value::boolean(true));
    return true;
  }
  // False alone is not enough: with `alwaysApply: false` and a `globs` entry no key is written,
  // and the skill reader's default applies.
  if (always == false && is_manual_rule(mapping)) {
    mapping.set("model-invocable", yamlio::Value::boolean(false));
    return true;
  }
  return false;
}

// `disallowed_tools` becomes `disallowed-tools` unless that is there already.
bool rename_snake_disallowed(yamlio::Mapping& mapping) {
  const bool canonical_present = mapping.contains("disallowed-tools");
  std::optional<yamlio::Value> value = mapping.swap_remove("disallowed_tools");
  if (!value) {
    return false;
  }
  if (!canonical_present) {
    mapping.set("disallowed-tools", std::move(*value));
  }
  return true;
}

// These keys are dropped from Codex agents together with their values; nothing is carried over to
// another key.
constexpr std::array<std::string_view, 5> k_codex_agent_keys = {"mode", "tools", "disallowedTools", "disallowed-tools",
                                                                "tools_denied"};
// The canonical invocability keys are in this list too, so a Codex skill cannot set them through
// its front matter.
constexpr std::array<std::string_view, 7> k_codex_skill_keys = {
    "disable-model-invocation", "allow_implicit_invocation", "invocation",    "model-invocable",
    "model_invocable",          "user-invocable",            "user_invocable"};
constexpr std::array<std::string_view, 3> k_native_stray_keys = {"allowed-tools", "allowed_tools",
                                                                 "disallowed_tools"};

bool one_key(yamlio::Mapping& mapping, std::string_view key) { return mapping.swap_remove(key).has_value(); }

// For agents, `disallowedTools` must be renamed before the last step, which looks only under
// `disallowed-tools`. The allowed list must become `tools` before the servers are granted: if the
// grant created `tools` first, `merge_allowed_tools` would find it there and drop the author's
// `allowed-tools`.
bool claude_steps(yamlio::Mapping& mapping, types::ItemKind kind) {
  bool changed = false;
  if (kind == types::ItemKind::Agent) {
    changed |= rename_disallowed_tools(mapping);
    changed |= merge_allowed_tools(mapping, TargetHarness::Claude);
    changed |= merge_mcp_servers(mapping);
    changed |= canonicalize_native_mcp_refs(mapping, "disallowed-tools", TargetHarness::Claude);
  } else {
    changed |= convert_invocation(mapping);
    changed |= one_key(mapping, "invocation");
    changed |= one_key(mapping, "allow_implicit_invocation");
    changed |= merge_allowed_tools(mapping, TargetHarness::Claude);
  }
  return changed;
}

// For Codex, `merge_allowed_tools` only settles the key names, since no native MCP names are read
// for this harness.
bool codex_steps(yamlio::Mapping& mapping, types::ItemKind kind) {
  if (kind == types::ItemKind::Agent) {
    return remove_keys(mapping, k_codex_agent_keys);
  }
  bool changed = remove_keys(mapping, k_codex_skill_keys);
  changed |= merge_allowed_tools(mapping, TargetHarness::Codex);
  return changed;
}

// The two renames work as a pair for other kinds. With `disallowedTools: A` and `disallowed_tools:
// B`, the first drops A because a canonical spelling exists, and the second moves B to
// `disallowed-tools`. Agents keep `mode` and get only the first rename.
bool open_code_steps(yamlio::Mapping& mapping, types::ItemKind kind) {
  if (kind == types::ItemKind::Agent) {
    return rename_disallowed_tools(mapping);
  }
  bool changed = one_key(mapping, "mode");
  changed |= merge_allowed_tools(mapping, TargetHarness::Opencode);
  changed |= rename_disallowed_tools(mapping);
  changed |= rename_snake_disallowed(mapping);
  return changed;
}

// The rule conversion has to come first, because it reads `alwaysApply` and `globs`, which the
// next two steps remove.
bool cursor_steps(yamlio::Mapping& mapping, types::ItemKind kind) {
  if (kind == types::ItemKind::Agent) {
    return false;
  }
  bool changed = convert_cursor_rule(mapping);
  changed |= one_key(mapping, "alwaysApply");
  changed |= one_key(mapping, "globs");
  changed |= merge_allowed_tools(mapping, TargetHarness::Cursor);
  changed |= canonicalize_native_mcp_refs(mapping, "disallowed-tools", TargetHarness::Cursor);
  return changed;
}

}  // namespace

// A missing `alwaysApply` gives none, which is not equal to false, so such a rule is not manual.
// The other two keys count by presence, even when their value is empty.
bool is_manual_rule(const yamlio::Mapping& mapping) {
  return dialect_bool(mapping.find("alwaysApply")) == false && !mapping.contains("description") &&
         !mapping.contains("globs");
}

bool remove_keys(yamlio::Mapping& mapping, std::span<const std::string_view> keys) {
  bool removed = false;
  for (std::string_view key : keys) {
    // The removal is on the right of `|=`, so it runs for each key even after one was found.
    removed |= mapping.swap_remove(key).has_value();
  }
  return removed;
}

bool remove_mcp_tools_keys(yamlio::Mapping& mapping) {
  constexpr std::array<std::string_view, 2> keys = {"mcp-tools", "mcp_tools"};
  return remove_keys(mapping, keys);
}

bool merge_allowed_tools(yamlio::Mapping& mapping, types::TargetHarness harness) {
  bool changed = false;
  // An existing `tools` wins even when it is empty; the allowed lists are not merged into it.
  if (mapping.contains("tools")) {
    changed |= one_key(mapping, "allowed-tools");
    changed |= one_key(mapping, "allowed_tools");
  } else {
    // The first spelling found becomes `tools`; a second one stays put.
    std::optional<yamlio::Value> allowed = mapping.swap_remove("allowed-tools");
    if (!allowed) {
      allowed = mapping.swap_remove("allowed_tools");
    }
    if (allowed) {
      mapping.set("tools", std::move(*allowed));
      changed = true;
    }
  }
  // This runs after the renaming so that a list which has just become `tools` is rewritten too.
  changed |= canonicalize_native_mcp_refs(mapping, "tools", harness);
  return changed;
}

bool canonicalize_native_mcp_refs(yamlio::Mapping& mapping, std::string_view key, types::TargetHarness harness) {
  yamlio::Value* value = mapping.find(key);
  if (value == nullptr) {
    return false;
  }
  if (const std::string* text = value->as_string()) {
    // The string is parsed as one reference as a whole; if it is not one, it stays as written.
    std::optional<McpToolRef> ref = mcp_ref::parse_native(*text, harness);
    if (!ref) {
      return false;
    }
    *value = yamlio::Value(ref->fmt());
    return true;
  }
  if (const yamlio::Sequence* elements = value->as_sequence()) {
    bool rewritten = false;
    yamlio::Sequence canonical = mcp_ref::to_canonical_list(*elements, harness, rewritten);
    if (rewritten) {
      *value = yamlio::Value(std::move(canonical));
    }
    return rewritten;
  }
  if (const yamlio::Mapping* grants = value->as_mapping()) {
    // The new mapping is built completely before `*value` is assigned, because `grants` points
    // into `*value`. Keys that are not strings, or not native names, are copied with their values,
    // so the order of the entries is kept.
    bool rewritten = false;
    yamlio::Mapping canonical;
    for (const yamlio::Entry& entry : grants->entries()) {
      const std::string* text = entry.key.untagged().as_string();
      std::optional<McpToolRef> ref = text ? mcp_ref::parse_native(*text, harness) : std::nullopt;
      if (ref) {
        rewritten = true;
        // Two names of one reference: the later value wins, in the earlier place.
        canonical.set_key(yamlio::Value(ref->fmt()), entry.value);
      } else {
        canonical.set_key(entry.key, entry.value);
      }
    }
    if (rewritten) {
      *value = yamlio::Value(std::move(canonical));
    }
    return rewritten;
  }
  return false;
}

NormalizedFrontmatter normalize_dialect_frontmatter(const frontmatter::Frontmatter& input, types::Dialect dialect,
                                                    types::ItemKind kind) {
  NormalizedFrontmatter out{input, false};
  yamlio::Mapping& mapping = out.frontmatter.mapping;
  // Hooks and MCP servers skip the key removal and the dialect steps below. Only the stray keys of
  // the native dialect are still taken from them.
  const bool config_item = kind == types::ItemKind::Hook || kind == types::ItemKind::McpServer;
  if (!config_item) {
    out.changed |= remove_mcp_tools_keys(mapping);
  }
  if (dialect == types::Dialect::KivoNative) {
    // In the native dialect `disallowed_tools` is removed with its value, not renamed as it is for
    // an OpenCode skill.
    out.changed |= remove_keys(mapping, k_native_stray_keys);
  } else if (!config_item) {
    switch (dialect) {
      case types::Dialect::Claude:
        out.changed |= claude_steps(mapping, kind);
        break;
      case types::Dialect::Codex:
        out.changed |= codex_steps(mapping, kind);
        break;
      case types::Dialect::OpenCode:
        out.changed |= open_code_steps(mapping, kind);
        break;
      case types::Dialect::Cursor:
        out.changed |= cursor_steps(mapping, kind);
        break;
      // The branch above has already taken this dialect, so control does not get here.
      case types::Dialect::KivoNative:
        break;
    }
  }
  // A changed mapping has to be carried by a block, whatever the input's flag said. An unchanged
  // one keeps its flag.
  if (out.changed) {
    out.frontmatter.has_block = true;
  }
  return out;
}

}  // namespace kivo::compiler::skills
