/*
 * Builds the notes that agent lowering reports; push_mcp_note goes through push_field_note, which
 * does the appending.
 */
#include "compiler/agents/lowered_agent.hpp"

namespace kivo::compiler::agents {

LoweringNote dropped_note(std::string_view field, std::string_view harness_label) {
  return LoweringNote{LoweringNoteKind::Dropped, {}, std::string(field), std::string(harness_label)};
}

void push_field_note(LoweringNotes& notes, LoweringNoteKind kind, std::string_view field,
                     std::string_view harness_label, bool condition, std::string_view reason) {
  if (!condition) {
    return;
  }
  // A reason passed with another kind is discarded, so callers can hand one over without checking
  // the kind.
  std::string why = kind == LoweringNoteKind::Approximate ? std::string(reason) : std::string();
  notes.push_back(LoweringNote{kind, std::move(why), std::string(field), std::string(harness_label)});
}

void push_mcp_note(std::size_t allowed_refs, std::size_t denied_refs, std::string_view harness_label,
                   std::string_view reason, LoweringNotes& notes) {
  // Both counts share one note: 2 allowed and 1 denied give 3 > 0 and a single "mcp" entry.
  push_field_note(notes, LoweringNoteKind::Approximate, "mcp", harness_label, allowed_refs + denied_refs > 0, reason);
}

}  // namespace kivo::compiler::agents
