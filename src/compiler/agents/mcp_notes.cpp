/*
 * Thin wrappers over mcp_ref that fix the field name used in notes, so callers cannot mix up the
 * allowed and denied labels.
 */
#include "compiler/agents/mcp_notes.hpp"

namespace kivo::compiler::agents {

void push_mcp_limit_note(std::string_view field, std::string_view harness_label, McpRefLimit limit,
                         LoweringNotes& notes) {
  notes.push_back(mcp_ref::limit_note(field, harness_label, limit));
}

std::vector<std::string> note_agent_tools_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                              std::string_view harness_label, LoweringNotes& notes) {
  // harness decides how references are formatted, while harness_label is passed along for the
  // notes; the two must describe the same harness.
  return mcp_ref::format_with_notes(refs, harness, "tools", harness_label, notes);
}

std::vector<std::string> note_agent_disallowed_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                                   std::string_view harness_label, LoweringNotes& notes) {
  return mcp_ref::format_with_notes(refs, harness, "disallowed-tools", harness_label, notes);
}

}  // namespace kivo::compiler::agents
