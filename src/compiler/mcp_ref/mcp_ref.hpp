#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "types/harness.hpp"
#include "yamlio/value.hpp"

namespace kivo::compiler::mcp_ref {

// A reference to the tools of MCP servers; an absent field means any ("*").
struct McpToolRef {
  std::optional<std::string> server;
  std::optional<std::string> tool;

  // "mcp(server/tool)", "*" for an absent field: the reference's identity.
  std::string fmt() const;

  friend bool operator==(const McpToolRef&, const McpToolRef&) = default;
};

// Why a harness cannot write a reference.
enum class McpRefLimit : std::uint8_t { ClaudeCrossServer = 0, CodexServerConfig = 1, NoMcpSurface = 2 };

// The fixed text of `limit`.
std::string_view limit_text(McpRefLimit limit);

struct FormattedMcpRefs {
  std::vector<std::string> names;  // harness-native, first occurrence kept
  // Canonical text and limit of each reference the harness cannot write, in
  // input order, repeats kept.
  std::vector<std::pair<std::string, McpRefLimit>> unrepresentable;
};

// The canonical notation: mcp(server), mcp(server/tool), "*" as the only
// wildcard. None for any other text.
std::optional<McpToolRef> parse(std::string_view text);

// A harness-native name: mcp__server__tool for Claude, Mcp(server:tool) for
// Cursor. Every other harness reads none.
std::optional<McpToolRef> parse_native(std::string_view text, types::TargetHarness harness);

// Each reference in the harness's form, by its `mcp_form`.
FormattedMcpRefs format_for_harness(const std::vector<McpToolRef>& refs, types::TargetHarness harness);

// An `Approximate` note for `field` whose reason is the text of `limit`.
LoweringNote limit_note(std::string_view field, std::string_view harness_label, McpRefLimit limit);

// The names `harness` can write, and one `Approximate` note in `notes` per
// reference it cannot: `field`, `harness_label`, the limit text as reason.
// The agent and skill lowering steps are this with their field names.
std::vector<std::string> format_with_notes(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                           std::string_view field, std::string_view harness_label,
                                           LoweringNotes& notes);

// The elements of a tool list with each harness-native MCP name (a string,
// looked through a tag) turned into a plain string of its canonical text;
// every other element copied as it is. `changed` is set when an element was
// rewritten and left alone otherwise.
yamlio::Sequence to_canonical_list(const yamlio::Sequence& elements, types::TargetHarness harness, bool& changed);

// The launch-bundle steps: the names `harness` can write, and one warning in
// `warnings` per reference it cannot ("MCP ref `{}` cannot be represented
// for {}: {}" with the canonical text, `harness_text` and the limit text; the
// disallowed step says "disallowed MCP ref").
std::vector<std::string> lower_launch_tools(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                            std::string_view harness_text, std::vector<std::string>& warnings);
std::vector<std::string> lower_launch_disallowed(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                                 std::string_view harness_text, std::vector<std::string>& warnings);

}  // namespace kivo::compiler::mcp_ref

namespace kivo::compiler {
using mcp_ref::FormattedMcpRefs;
using mcp_ref::McpRefLimit;
using mcp_ref::McpToolRef;
}  // namespace kivo::compiler
