#pragma once

#include <span>
#include <string_view>

#include "frontmatter/frontmatter.hpp"
#include "types/harness.hpp"
#include "types/item_kind.hpp"
#include "yamlio/value.hpp"

// Rewriting the front matter of items written for one harness into the
// canonical keys, when they are staged. Removing a key moves the mapping's
// last key into its place; a new key goes to the end.
namespace kivo::compiler::skills {

struct NormalizedFrontmatter {
  frontmatter::Frontmatter frontmatter;
  bool changed = false;  // a key was removed, set or rewritten
};

// The front matter in the keys the agent profile and the skill document
// read. The input is not modified. Never fails.
NormalizedFrontmatter normalize_dialect_frontmatter(const frontmatter::Frontmatter& input, types::Dialect dialect,
                                                    types::ItemKind kind);

// A Cursor rule applied only by hand: `alwaysApply` holds false and neither
// `description` nor `globs` is present.
bool is_manual_rule(const yamlio::Mapping& mapping);

// Removes each present key, in order; true when any was present.
bool remove_keys(yamlio::Mapping& mapping, std::span<const std::string_view> keys);

// Removes `mcp-tools`, then `mcp_tools`.
bool remove_mcp_tools_keys(yamlio::Mapping& mapping);

// `allowed-tools` (else `allowed_tools`) becomes `tools` unless `tools` is
// there, in which case both are dropped; then the native MCP names of
// `harness` in `tools` are made canonical. True when anything changed.
bool merge_allowed_tools(yamlio::Mapping& mapping, types::TargetHarness harness);

// Rewrites the native MCP names of `harness` under `key` (a string, the
// elements of a sequence, or the keys of an allow/deny mapping) into
// canonical references. Only Claude and Cursor names are ever read.
bool canonicalize_native_mcp_refs(yamlio::Mapping& mapping, std::string_view key, types::TargetHarness harness);

}  // namespace kivo::compiler::skills
