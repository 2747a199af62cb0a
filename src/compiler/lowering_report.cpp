/*
 * Turns the notes of lowered items into diagnostics in two stages that share one LoweringReport.
 * report_lossiness runs per item: it writes warnings for approximate and dropped fields and stores
 * launcher-only fields as rows. report_halvoran_only_fields then drains the rows into a summary or
 * grouped warnings and hands out all diagnostics, so it has to come after the last item. Both
 * stages read `verbosity`, which should not change between them.
 */
#include "compiler/lowering_report.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/unicode.hpp"

namespace kivo::compiler {
namespace {

// Keyed by label: std::string orders by bytes.
using FieldsByLabel = std::map<std::string, std::vector<std::string>, std::less<>>;

// std::unique only removes neighbours that are equal, hence the sort first: {"tools", "mcp",
// "tools"} becomes {"mcp", "tools"}.
void sort_unique(std::vector<std::string>& fields) {
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
}

std::string join_fields(const std::vector<std::string>& fields) { return fmt::format("{}", fmt::join(fields, ", ")); }

// ".codex": the label names the target directory in these lines.
std::string dotted_label(std::string_view label) {
  std::string dotted(1, '.');
  dotted += text::ascii_lower(label);
  return dotted;
}

std::string_view field_word(std::size_t count) { return count == 1 ? "field" : "fields"; }

void push_lossiness(Diagnostics& list, std::string_view code, std::string message, DiagnosticLevel level) {
  list.push_back(Diagnostic{std::move(message), std::nullopt, std::string(code), level,
                            DiagnosticCategory::Lossiness});
}

}  // namespace

void report_lossiness(std::string_view kind_label, std::string_view item_name, std::string_view dropped_code,
                      std::string_view approximate_code, const LoweringNotes& notes, LoweringReport& report) {
  const bool quiet = report.verbosity == 0;
  FieldsByLabel dropped;
  FieldsByLabel halvoran_only;
  for (const LoweringNote& note : notes) {
    switch (note.kind) {
      case LoweringNoteKind::Approximate:
        if (!quiet) {
          push_lossiness(report.diagnostics, approximate_code,
                         fmt::format("{} `{}`: field `{}` approximately mapped in {} ({})", kind_label, item_name,
                                     note.field, note.harness, note.reason),
                         DiagnosticLevel::Warning);
        }
        break;
      case LoweringNoteKind::Dropped:
        dropped[note.harness].push_back(note.field);
        break;
      case LoweringNoteKind::HalvoranOnly:
        halvoran_only[note.harness].push_back(note.field);
        break;
    }
  }
  // At verbosity 0 the grouped fields are discarded here, so no rows are stored for the second
  // stage either.
  if (quiet) {
    return;
  }
  for (auto& [label, fields] : dropped) {
    // Has to run before the message is built, since `fields.size()` is to count distinct names:
    // "tools" noted twice reads "1 field dropped".
    sort_unique(fields);
    push_lossiness(report.diagnostics, dropped_code,
                   fmt::format("{} `{}`: {} {} dropped for {} ({})", kind_label, item_name, fields.size(),
                               field_word(fields.size()), dotted_label(label), join_fields(fields)),
                   DiagnosticLevel::Warning);
  }
  // Rows keep repeats and note order. The one-line summary counts these raw rows, while the
  // verbose lines sort and reduce them per group.
  for (const auto& [label, fields] : halvoran_only) {
    for (const std::string& field : fields) {
      report.halvoran_only.push_back(
          HalvoranOnlyRow{std::string(kind_label), std::string(item_name), label, field});
    }
  }
}

Diagnostics report_halvoran_only_fields(LoweringReport& report) {
  // Takes the rows out whatever the verbosity, so the report holds none afterwards even when
  // nothing is printed.
  std::vector<HalvoranOnlyRow> rows = std::exchange(report.halvoran_only, {});
  if (!rows.empty() && report.verbosity == 1) {
    push_lossiness(report.diagnostics, "launch-time-field-summary",
                   fmt::format("{} launch-time field {} handled by halvoran at spawn — run with --verbose for detail",
                               rows.size(), rows.size() == 1 ? "mapping" : "mappings"),
                   DiagnosticLevel::Info);
  } else if (!rows.empty() && report.verbosity != 0) {
    using Key = std::tuple<std::string, std::string, std::string>;
    // The ordered key fixes the line order by kind, then item, then harness, whatever order the
    // items were compiled in.
    std::map<Key, std::vector<std::string>> groups;
    for (HalvoranOnlyRow& row : rows) {
      groups[Key{std::move(row.kind_label), std::move(row.item_name), std::move(row.harness)}].push_back(
          std::move(row.field));
    }
    for (auto& [key, fields] : groups) {
      const auto& [kind_label, item_name, label] = key;
      sort_unique(fields);
      // Any kind label other than exactly "skill" gets the agent code.
      push_lossiness(report.diagnostics, kind_label == "skill" ? "skill-field-halvoran-only" : "agent-field-halvoran-only",
                     fmt::format("{} `{}`: {} {} not lowered (halvoran-only) for {} ({})", kind_label, item_name,
                                 fields.size(), field_word(fields.size()), dotted_label(label), join_fields(fields)),
                     DiagnosticLevel::Warning);
    }
  }
  return diagnostic::without_repeats(std::exchange(report.diagnostics, {}));
}

}  // namespace kivo::compiler
