/*
 * Translates MCP tool references between the canonical mcp(server/tool) text, the names each
 * harness writes, and McpToolRef, the form in between. The parsers cut borrowed views of the input
 * and copy only the final fields. In the other direction format_for_harness is the single writer:
 * the note and launch functions call it and differ only in how they report the references a
 * harness cannot express.
 */
#include "compiler/mcp_ref/mcp_ref.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "compiler/harness_traits.hpp"
#include "compiler/name_text.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::mcp_ref {
namespace {

using text::trim_white_space;

// "*" stands for any server or any tool.
std::optional<std::string> field_of(std::string_view part) {
  // Only a lone "*" is the wildcard; "git*" stays a literal name.
  if (part == "*") {
    return std::nullopt;
  }
  return std::string(part);
}

// The view points into `field`, so the optional has to outlive every use of the result.
std::string_view shown(const std::optional<std::string>& field) { return field ? std::string_view(*field) : "*"; }

// The text inside "mcp( ... )", untrimmed; none unless `text` is the word
// mcp (any ASCII case) followed by a parenthesised part.
std::optional<std::string_view> call_inner(std::string_view text) {
  EntryParts parts = split_entry(text);
  if (parts.suffix.empty() || !ascii_equal_ignoring_case(trim_white_space(parts.name), "mcp")) {
    return std::nullopt;
  }
  std::string_view call = trim_white_space(parts.suffix);
  // The suffix starts with "(", so a length of 1 is an unclosed bracket. "()" passes and yields an
  // empty view, which the callers turn down themselves.
  if (call.size() <= 1 || call.back() != ')') {
    return std::nullopt;
  }
  return call.substr(1, call.size() - 2);
}

// Server and tool on both sides of `at`, each trimmed and non-empty.
std::optional<McpToolRef> split_pair(std::string_view text, std::size_t at, std::size_t separator_size) {
  // For "git__status" with `at` 3 and a separator of 2, the server is "git" and the tool "status".
  std::string_view server = trim_white_space(text.substr(0, at));
  std::string_view tool = trim_white_space(text.substr(at + separator_size));
  if (server.empty() || tool.empty()) {
    return std::nullopt;
  }
  return McpToolRef{field_of(server), field_of(tool)};
}

std::optional<McpToolRef> parse_claude_native(std::string_view text) {
  // The prefix is five characters long, so a bare "mcp__" names no server and is refused.
  if (text.size() <= 5 || !has_mcp_tool_prefix(text)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(5);
  // The first "__" after the prefix divides the two parts: "mcp__git__a__b" gives server "git" and
  // tool "a__b".
  std::size_t split = rest.find("__");
  if (split != std::string_view::npos) {
    return split_pair(rest, split, 2);
  }
  std::string_view server = trim_white_space(rest);
  if (server.empty()) {
    return std::nullopt;
  }
  return McpToolRef{field_of(server), std::nullopt};
}

std::optional<McpToolRef> parse_cursor_native(std::string_view text) {
  std::optional<std::string_view> inner = call_inner(text);
  if (!inner) {
    return std::nullopt;
  }
  // Splits at the first colon, so later ones belong to the tool: "Mcp(git:a:b)" gives tool "a:b".
  // Without a colon there is no reference, unlike the canonical form, where the server may stand
  // alone.
  std::size_t colon = inner->find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return split_pair(*inner, colon, 1);
}

// The written name, or the limit that keeps the harness from writing one.
struct NativeForm {
  std::optional<std::string> name;
  McpRefLimit limit = McpRefLimit::NoMcpSurface;
};

NativeForm native_form(const McpToolRef& ref, McpRefForm form) {
  switch (form) {
    case McpRefForm::Prefixed:
      // The prefixed form has to name a server before a tool, so a tool with any server is
      // reported as a limit instead of being widened to all tools.
      if (!ref.server && ref.tool) {
        return {std::nullopt, McpRefLimit::ClaudeCrossServer};
      }
      if (!ref.server) {
        return {std::string("mcp__*")};
      }
      // An absent tool is written as the wildcard: server "git" alone gives "mcp__git__*".
      return {fmt::format("mcp__{}__{}", *ref.server, shown(ref.tool))};
    case McpRefForm::CallForm:
      return {fmt::format("Mcp({}:{})", shown(ref.server), shown(ref.tool))};
    case McpRefForm::Joined:
      return {fmt::format("{}_{}", shown(ref.server), shown(ref.tool))};
    case McpRefForm::ServerConfig:
      return {std::nullopt, McpRefLimit::CodexServerConfig};
    case McpRefForm::Unsupported:
      break;
  }
  return {std::nullopt, McpRefLimit::NoMcpSurface};
}

std::vector<std::string> lower_launch(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                      std::string_view harness_text, std::string_view prefix,
                                      std::vector<std::string>& warnings) {
  // Shared by both launch steps; `prefix` goes straight before "MCP ref", so a non-empty one has
  // to bring its own trailing space.
  FormattedMcpRefs formatted = format_for_harness(refs, harness);
  for (const auto& [canonical, limit] : formatted.unrepresentable) {
    warnings.push_back(
        fmt::format("{}MCP ref `{}` cannot be represented for {}: {}", prefix, canonical, harness_text, limit_text(limit)));
  }
  return std::move(formatted.names);
}

}  // namespace

std::string McpToolRef::fmt() const { return fmt::format("mcp({}/{})", shown(server), shown(tool)); }

std::string_view limit_text(McpRefLimit limit) {
  switch (limit) {
    case McpRefLimit::ClaudeCrossServer:
      return "Claude cannot scope a single MCP tool across all servers";
    case McpRefLimit::CodexServerConfig:
      return "Codex per-tool MCP gating lives in server config, not the tool list";
    case McpRefLimit::NoMcpSurface:
      break;
  }
  return "Harness has no MCP tool surface";
}

std::optional<McpToolRef> parse(std::string_view text) {
  std::optional<std::string_view> found = call_inner(trim_white_space(text));
  if (!found) {
    return std::nullopt;
  }
  std::string_view inner = trim_white_space(*found);
  if (inner.empty()) {
    return std::nullopt;
  }
  switch (std::count(inner.begin(), inner.end(), '/')) {
    case 0:
      return McpToolRef{field_of(inner), std::nullopt};
    case 1:
      return split_pair(inner, inner.find('/'), 1);
    default:
      return std::nullopt;
  }
}

std::optional<McpToolRef> parse_native(std::string_view text, types::TargetHarness harness) {
  // Trimming comes first because the prefix test looks at the very first characters.
  std::string_view trimmed = trim_white_space(text);
  switch (harness) {
    case types::TargetHarness::Claude:
      return parse_claude_native(trimmed);
    case types::TargetHarness::Cursor:
      return parse_cursor_native(trimmed);
    case types::TargetHarness::Codex:
    case types::TargetHarness::Opencode:
    case types::TargetHarness::Pi:
      break;
  }
  return std::nullopt;
}

FormattedMcpRefs format_for_harness(const std::vector<McpToolRef>& refs, types::TargetHarness harness) {
  const McpRefForm form = harness_traits(harness).mcp_form;
  FormattedMcpRefs out;
  for (const McpToolRef& ref : refs) {
    NativeForm native = native_form(ref, form);
    if (!native.name) {
      // The reference is kept in its canonical text, since there is no native name to show;
      // `native.limit` has a meaning only on this branch.
      out.unrepresentable.emplace_back(ref.fmt(), native.limit);
    } else if (std::find(out.names.begin(), out.names.end(), *native.name) == out.names.end()) {
      out.names.push_back(std::move(*native.name));
    }
  }
  return out;
}

LoweringNote limit_note(std::string_view field, std::string_view harness_label, McpRefLimit limit) {
  return LoweringNote{LoweringNoteKind::Approximate, std::string(limit_text(limit)), std::string(field),
                      std::string(harness_label)};
}

std::vector<std::string> format_with_notes(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                           std::string_view field, std::string_view harness_label,
                                           LoweringNotes& notes) {
  FormattedMcpRefs formatted = format_for_harness(refs, harness);
  // Only the limit goes into the note. Two references stopped by the same limit therefore give
  // equal notes, which tell the field and harness but not the reference.
  for (const auto& entry : formatted.unrepresentable) {
    notes.push_back(limit_note(field, harness_label, entry.second));
  }
  return std::move(formatted.names);
}

yamlio::Sequence to_canonical_list(const yamlio::Sequence& elements, types::TargetHarness harness, bool& changed) {
  yamlio::Sequence out;
  out.reserve(elements.size());
  for (const yamlio::Value& element : elements) {
    const std::string* text = element.untagged().as_string();
    // An element that is no string takes the same path as a string that does not parse: it is
    // copied with its tag and position kept.
    std::optional<McpToolRef> ref = text ? parse_native(*text, harness) : std::nullopt;
    if (ref) {
      out.emplace_back(ref->fmt());
      changed = true;
    } else {
      out.push_back(element);
    }
  }
  return out;
}

std::vector<std::string> lower_launch_tools(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                            std::string_view harness_text, std::vector<std::string>& warnings) {
  return lower_launch(refs, harness, harness_text, "", warnings);
}

std::vector<std::string> lower_launch_disallowed(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                                 std::string_view harness_text, std::vector<std::string>& warnings) {
  return lower_launch(refs, harness, harness_text, "disallowed ", warnings);
}

}  // namespace kivo::compiler::mcp_ref
