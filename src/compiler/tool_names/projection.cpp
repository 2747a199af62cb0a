/*
 * Respells one tool entry for one harness. The entry is trimmed and split into name and suffix,
 * and the name is canonicalized. A canonical name is looked up in the native table first, and the
 * harness's naming convention covers the rest. The list form runs this per entry and records a
 * note where the name was unknown.
 */
#include "compiler/tool_names/projection.hpp"

#include "compiler/harness_traits.hpp"
#include "compiler/name_text.hpp"
#include "compiler/tool_names/canonical.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::tool_names {
namespace {

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

// `name` has been through `canonicalize`, so an unknown name is respelled too under PascalCase.
// Under NoUnderscores "web_fetch" becomes "webfetch" only when it is canonical.
std::string by_convention(const std::string& name, ToolNamingConvention convention, bool canonical) {
  switch (convention) {
    case ToolNamingConvention::PascalCase:
      return to_pascal_case(name);
    case ToolNamingConvention::NoUnderscores:
      // Unknown names keep their underscores: only our own names are respelled.
      return canonical ? without_underscores(name) : name;
    case ToolNamingConvention::Unchanged:
      break;
  }
  return name;
}

// The first matching row wins. The pointer refers into the table itself, and null means the caller
// falls back to the convention.
const NativeToolName* native_row(std::string_view canonical, types::TargetHarness harness) {
  for (const NativeToolName& row : native_tool_names()) {
    if (row.harness == harness && row.canonical == canonical) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

ProjectedTool project_tool(std::string_view entry, types::TargetHarness harness) {
  std::string_view trimmed = text::trim_white_space(entry);
  EntryParts parts = split_entry(trimmed);
  std::string_view name = text::trim_white_space(parts.name);
  // An entry such as "(git *)" has no name to look up, so it comes back whole, and the list form
  // still emits it with a note.
  if (name.empty()) {
    return {std::string(trimmed), ToolOrigin::Unknown};
  }
  // This must precede `canonicalize`: the whole trimmed entry is returned, and its origin raises
  // no note.
  if (has_mcp_tool_prefix(name)) {
    return {std::string(trimmed), ToolOrigin::McpPassthrough};
  }
  CanonicalizedName canonical = canonicalize(name);
  std::string text;
  const NativeToolName* native = canonical.canonical ? native_row(canonical.text, harness) : nullptr;
  if (native) {
    text = native->native;
  } else {
    text = by_convention(canonical.text, harness_traits(harness).tool_convention, canonical.canonical);
  }
  // Blanks between name and suffix are gone by now, so "bash (git *)" yields the new name directly
  // followed by "(git *)".
  text.append(parts.suffix);
  return {std::move(text), canonical.canonical ? ToolOrigin::Known : ToolOrigin::Unknown};
}

std::vector<std::string> project_list_with_notes(const std::vector<std::string>& entries,
                                                 types::TargetHarness harness, std::string_view field,
                                                 LoweringNotes& notes) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    ProjectedTool projected = project_tool(entry, harness);
    if (projected.origin == ToolOrigin::Unknown) {
      notes.push_back(LoweringNote{LoweringNoteKind::Approximate,
                                   "unknown tool projected via harness naming convention", std::string(field),
                                   std::string(harness_traits(harness).name)});
    }
    out.push_back(std::move(projected.text));
  }
  return out;
}

}  // namespace kivo::compiler::tool_names
