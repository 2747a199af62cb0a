#pragma once

#include <string>
#include <vector>

#include "compiler/lowering_report.hpp"

namespace kivo::compiler::test_notes {

// "D:tools@Codex", "A:mcp@Claude(reason)", "H:mode@Codex": kind, field,
// harness and, when there is one, reason of each note.
inline std::vector<std::string> notes_text(const LoweringNotes& notes) {
  std::vector<std::string> out;
  for (const LoweringNote& note : notes) {
    const char* kind = note.kind == LoweringNoteKind::Approximate ? "A"
                       : note.kind == LoweringNoteKind::Dropped   ? "D"
                                                                  : "H";
    std::string text = std::string(kind) + ":" + note.field + "@" + note.harness;
    if (!note.reason.empty()) {
      text += "(" + note.reason + ")";
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace kivo::compiler::test_notes
