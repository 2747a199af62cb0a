#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "compiler/lowering_report.hpp"

namespace kivo::compiler::agents {

// One agent lowered for one harness: the file text and a note for every
// field the file cannot carry, in the order they were made.
struct LoweredAgent {
  std::string content;
  LoweringNotes notes;
};

// A `Dropped` note for `field`.
LoweringNote dropped_note(std::string_view field, std::string_view harness_label);

// Appends a note of `kind` for `field` when `condition` holds; `reason` only
// for `Approximate`.
void push_field_note(LoweringNotes& notes, LoweringNoteKind kind, std::string_view field,
                     std::string_view harness_label, bool condition, std::string_view reason = {});

// One `Approximate` note for "mcp" with `reason` when either count is not 0.
void push_mcp_note(std::size_t allowed_refs, std::size_t denied_refs, std::string_view harness_label,
                   std::string_view reason, LoweringNotes& notes);

}  // namespace kivo::compiler::agents
