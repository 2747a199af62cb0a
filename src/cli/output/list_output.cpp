/*
 * Prints item listings in two shapes: a table with aligned columns and a coloured status, and
 * plain sections under headings. The table needs two passes over its rows, one to measure the
 * columns and one to print them. The sections are gathered into a single string first, because
 * whether to print the "no managed items" line is known only after all of them have been looked
 * at.
 */
#include "cli/output/list_output.hpp"

#include "cli/output/json_output.hpp"
#include "cli/output/table.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kivo::cli::output {
namespace {

constexpr std::string_view k_no_items = "  no managed items\n";

// The match is exact and case-sensitive; any other status text is shown in white.
Color status_color(std::string_view status) {
  if (status == "conflicted") {
    return Color::Red;
  }
  if (status == "modified") {
    return Color::Yellow;
  }
  if (status == "ok") {
    return Color::Green;
  }
  return Color::White;
}

// An item "lint" with variants "a, b" and description "Checks code" becomes "- lint [variants: a,
// b]: Checks code". An empty description also drops the colon.
std::string item_line(const ListItemJson& item, bool with_variants) {
  std::string line = "- " + item.name;
  if (with_variants && item.variants) {
    line += " [variants: " + *item.variants + "]";
  }
  if (!item.description.empty()) {
    line += ": " + one_line(item.description);
  }
  line.push_back('\n');
  return line;
}

// Points at the caller's list without owning it, so a section must not outlive the call that
// builds it.
struct Section {
  const char* heading;
  const std::vector<ListItemJson>* items;
  bool with_variants;
  bool shown;
};

}  // namespace

Result<void> print_list_table(const ColorStream& out, const std::vector<ListRow>& rows, bool json) {
  if (json) {
    return write_json_line(out.sink(), record_json(rows));
  }
  if (rows.empty()) {
    out.write(k_no_items);
    return {};
  }
  // The starting widths are the lengths of "SOURCE", "ITEM" and "VERSION", so no column gets
  // narrower than its heading. Widths count bytes.
  std::size_t source_width = 6;
  std::size_t item_width = 4;
  std::size_t version_width = 7;
  for (const ListRow& row : rows) {
    source_width = std::max(source_width, row.source.size());
    item_width = std::max(item_width, row.item.size());
    version_width = std::max(version_width, row.version.size());
  }
  std::string header;
  append_left(header, "SOURCE", source_width);
  header += "  ";
  append_left(header, "ITEM", item_width);
  header += "  ";
  append_left(header, "VERSION", version_width);
  header += "  STATUS\n";
  out.write(header);
  for (const ListRow& row : rows) {
    std::string line;
    append_left(line, row.source, source_width);
    line += "  ";
    append_left(line, row.item, item_width);
    line += "  ";
    append_left(line, row.version, version_width);
    line += "  ";
    // Written apart from the status so that the colour covers the last column only, which
    // therefore needs no padding.
    out.write(line);
    out.write_colored(status_color(row.status), row.status + "\n");
  }
  return {};
}

Result<void> print_list_table(const std::vector<ListRow>& rows, bool json) {
  return print_list_table(stdout_stream(), rows, json);
}

void print_item_sections(const Sink& out, const std::vector<ListItemJson>& agents,
                         const std::vector<ListItemJson>& skills, const std::vector<ListItemJson>& bootstrap,
                         std::optional<std::string_view> kind) {
  // Without a kind all three sections are shown; with "skills" only the second is.
  Section sections[] = {
      {"AGENTS", &agents, true, !kind || *kind == "agent" || *kind == "agents"},
      {"SKILLS", &skills, true, !kind || *kind == "skill" || *kind == "skills"},
      {"BOOTSTRAP", &bootstrap, false, !kind || *kind == "bootstrap" || *kind == "bootstrap-doc"},
  };
  bool any_allowed = false;
  bool printed = false;
  std::string text;
  for (const Section& section : sections) {
    any_allowed = any_allowed || section.shown;
    if (!section.shown || section.items->empty()) {
      continue;
    }
    // The blank line goes before a section, and only once another has been printed, so skipped
    // sections leave no gap at the start or between others.
    if (printed) {
      text.push_back('\n');
    }
    text += section.heading;
    text.push_back('\n');
    for (const ListItemJson& item : *section.items) {
      text += item_line(item, section.with_variants);
    }
    printed = true;
  }
  // Tells an empty result from an unknown kind: a known kind with no items gets the message, while
  // a kind that picks no section leaves the text empty.
  if (!printed && any_allowed) {
    text = k_no_items;
  }
  out.write(text);
}

void print_item_sections(const std::vector<ListItemJson>& agents, const std::vector<ListItemJson>& skills,
                         const std::vector<ListItemJson>& bootstrap, std::optional<std::string_view> kind) {
  print_item_sections(Sink::file(stdout), agents, skills, bootstrap, kind);
}

}  // namespace kivo::cli::output
