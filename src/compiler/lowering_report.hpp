#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.hpp"

namespace kivo::compiler {

enum class LoweringNoteKind : std::uint8_t { Approximate, Dropped, HalvoranOnly };

// One field of one item that a harness drops, only approximates or leaves to
// the launcher. The item's kind and name travel beside the notes.
struct LoweringNote {
  LoweringNoteKind kind = LoweringNoteKind::Dropped;
  std::string reason;   // why the mapping is approximate; empty for the other kinds
  std::string field;    // front-matter field as the lowering names it ("tools", "mcp")
  std::string harness;  // the harness label the lowering passes ("Claude", "OpenCode")

  friend bool operator==(const LoweringNote&, const LoweringNote&) = default;
};

using LoweringNotes = std::vector<LoweringNote>;

struct HalvoranOnlyRow {
  std::string kind_label;
  std::string item_name;
  std::string harness;
  std::string field;

  friend bool operator==(const HalvoranOnlyRow&, const HalvoranOnlyRow&) = default;
};

// The sink of lowering findings for one command. `verbosity` 0 reports
// nothing, 1 summarises the launcher-only fields in one line, any other value
// lists them per item and harness.
struct LoweringReport {
  Diagnostics diagnostics;  // other steps of the command append theirs too
  std::vector<HalvoranOnlyRow> halvoran_only;
  std::uint8_t verbosity = 1;
};

// Reports the notes of one item: each approximate note at once, the dropped
// fields as one line per harness label, the launcher-only fields as rows
// for `report_halvoran_only_fields`.
void report_lossiness(std::string_view kind_label, std::string_view item_name, std::string_view dropped_code,
                      std::string_view approximate_code, const LoweringNotes& notes, LoweringReport& report);

// Adds the launcher-only lines and moves the diagnostics out, each repeat
// left out; the report is left empty. Called once per command, after all
// compiling.
Diagnostics report_halvoran_only_fields(LoweringReport& report);

}  // namespace kivo::compiler
