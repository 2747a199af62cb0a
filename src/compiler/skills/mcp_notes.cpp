/*
 * Both functions hand their MCP references to the same formatter and differ only in the field name
 * they pass, so a note on a denied reference names a different field from one on an allowed
 * reference.
 */
#include "compiler/skills/mcp_notes.hpp"

namespace kivo::compiler::skills {

std::vector<std::string> note_skill_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                        std::string_view harness_label, LoweringNotes& notes) {
  return mcp_ref::format_with_notes(refs, harness, "mcp", harness_label, notes);
}

std::vector<std::string> note_skill_disallowed_mcp(const std::vector<McpToolRef>& refs, types::TargetHarness harness,
                                                   std::string_view harness_label, LoweringNotes& notes) {
  return mcp_ref::format_with_notes(refs, harness, "disallowed-tools", harness_label, notes);
}

}  // namespace kivo::compiler::skills
