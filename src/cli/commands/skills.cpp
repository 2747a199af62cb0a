/*
 * Lists installed skills or shows one of them, reading each skill's document from disk on every
 * run. Both paths start from the same installed listing, load items one at a time and turn them
 * into a common row record, which feeds the text and the JSON alike. An item that cannot be read
 * or parsed costs a warning on standard error and is then passed over, so standard output holds
 * results only.
 */
#include "cli/commands/skills.hpp"


#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/output/console.hpp"
#include "cli/output/field_lines.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/table.hpp"
#include "compiler/skills/document.hpp"
#include "content/installed.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

namespace kivo::cli::skills {
namespace {

using compiler::skills::SkillDoc;

void warn_skills(const std::string& text) { output::Sink::file(stderr).write("warning: " + text + "\n"); }

// One parsed skill together with what the document itself cannot tell: where it was found and
// under which root.
struct ReadSkill {
  SkillDoc doc;
  std::string dir_name;  // the skill directory's last component
  std::string scope;
  std::string source_path;
};

// The skill at `item`, or none after a warning on standard error.
std::optional<ReadSkill> read_skill(const content::InstalledItem& item) {
  const std::filesystem::path file = item.path / "SKILL.md";
  Result<std::string> text = platform::fs::read_document(file);
  if (!text) {
    warn_skills("skipping " + file.string() + ": " + text.error().message());
    return std::nullopt;
  }
  // This view shows what the skill says; reporting bad fields is the check's work.
  compiler::skills::SkillFieldIssues ignored;
  // Field issues are collected only because the parser asks for somewhere to put them; a document
  // with bad fields still counts as read, and only a failed parse drops it.
  auto parsed = compiler::skills::parse_skill_document(*text, ignored);
  if (!parsed) {
    warn_skills("skipping " + file.string() + ": " + parsed.error().message());
    return std::nullopt;
  }
  return ReadSkill{std::move(parsed->doc), item.path.filename().string(), item.is_fallback ? "fallback" : "root",
                   file.string()};
}

// Listing warnings are printed here, before any skill file is opened. The order of the returned
// items matters to both callers: `show` takes the first match, and the list keeps it between equal
// names.
Result<std::vector<content::InstalledItem>> installed_skills(const args::SkillsArgs& args,
                                                             const std::filesystem::path& project_root) {
  std::vector<content::ContentRoot> roots = content::content_roots(project_root, args.fallback_root);
  KIVO_TRY(content::InstalledListing listing, content::list_installed(roots, types::ItemKind::Skill));
  for (const std::string& warning : listing.warnings) {
    warn_skills(warning);
  }
  return std::move(listing.items);
}

// The declared name wins, then the directory name. The last resort covers a path without a final
// component, as with one ending in a separator, whose filename() is empty.
std::string display_name(const ReadSkill& skill) {
  if (skill.doc.name) {
    return *skill.doc.name;
  }
  return skill.dir_name.empty() ? std::string("unknown") : skill.dir_name;
}

// Missing descriptions and types become empty strings here, so neither the table nor the JSON has
// to deal with absent values.
output::SkillItemJson row_of(const ReadSkill& skill) {
  return output::SkillItemJson{display_name(skill), skill.doc.description.value_or(""),
                               skill.doc.skill_type.value_or(""), skill.doc.model_invocable, skill.scope,
                               skill.source_path};
}

// Widths are the longest values in bytes; the fill counts characters.
std::string skills_table(const std::vector<output::SkillItemJson>& rows) {
  // The starting widths are the lengths of the headers NAME, TYPE and SCOPE, so a column never
  // gets narrower than its title. With types `a` and `workflow` the type column grows from 4 to 8.
  std::size_t name_width = 4;
  std::size_t type_width = 4;
  std::size_t scope_width = 5;
  for (const output::SkillItemJson& row : rows) {
    name_width = std::max(name_width, row.name.size());
    type_width = std::max(type_width, row.type.size());
    scope_width = std::max(scope_width, row.scope.size());
  }
  // Header and rows go through the same function, which keeps them aligned. It captures the widths
  // by reference and so has to be called after the loop above has settled them.
  auto line = [&](std::string_view name, std::string_view type, std::string_view invocable, std::string_view scope,
                  std::string_view description) {
    std::string text;
    output::append_left(text, name, name_width);
    text += "  ";
    output::append_left(text, type, type_width);
    text += "  ";
    // Fixed at the length of the header M-INV, since the values are just `yes` and `no`.
    output::append_left(text, invocable, 5);
    text += "  ";
    output::append_left(text, scope, scope_width);
    text += "  ";
    // The description comes last and needs no padding; it goes through one_line because a line
    // break in it would split the row.
    text += output::one_line(description);
    text += '\n';
    return text;
  };
  std::string table = line("NAME", "TYPE", "M-INV", "SCOPE", "DESCRIPTION");
  for (const output::SkillItemJson& row : rows) {
    table += line(row.name, row.type, row.model_invocable ? "yes" : "no", row.scope, row.description);
  }
  return table;
}

// The value column of `show`; the two flags stand two further right.
constexpr std::size_t k_skill_field_width = 15;
constexpr std::size_t k_skill_flag_width = 17;

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Takes only the fallback root from `args`; the list filters do not narrow the search.
Result<int> show_skill(const args::SkillsArgs& args, const std::string& wanted,
                       const std::filesystem::path& project_root, bool json) {
  KIVO_TRY(std::vector<content::InstalledItem> items, installed_skills(args, project_root));
  const std::string lowered = text::ascii_lower(wanted);
  std::optional<ReadSkill> found;
  // The first match in listing order ends the search, so later files are not read and cause no
  // warnings, while unreadable ones before it do.
  for (const content::InstalledItem& item : items) {
    std::optional<ReadSkill> skill = read_skill(item);
    // Either name will do, compared in lower case: `Review` finds a skill in directory `review`
    // even if its document declares another name.
    if (skill && (text::ascii_lower(skill->dir_name) == lowered ||
                  (skill->doc.name && text::ascii_lower(*skill->doc.name) == lowered))) {
      found = std::move(skill);
      break;
    }
  }
  // Reported as a plain exit code rather than an error result, with the message on standard error
  // in JSON mode too.
  if (!found) {
    output::Sink::file(stderr).write("error: skill `" + wanted + "` not found\n");
    return 1;
  }
  const output::SkillItemJson row = row_of(*found);
  const SkillDoc& doc = found->doc;
  // Extends the row used by the list with the fields only `show` gives. Keys are sorted on
  // printing, so the order of these calls does not affect the output.
  if (json) {
    jsonio::Value object = output::to_value(row);
    object.set("user-invocable", jsonio::Value::boolean(doc.user_invocable));
    object.set("tools", jsonio::string_array(doc.tools));
    object.set("disallowed-tools", jsonio::string_array(doc.disallowed_tools));
    object.set("tools-denied", jsonio::string_array(doc.tools_denied));
    KIVO_TRY_VOID(output::print_json(object, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  std::string text = output::field_line("name", row.name, k_skill_field_width) +
                     output::field_line("description", row.description, k_skill_field_width) +
                     output::field_line("type", row.type, k_skill_field_width) +
                     output::field_line("model-invocable", bool_text(doc.model_invocable), k_skill_flag_width) +
                     output::field_line("user-invocable", bool_text(doc.user_invocable), k_skill_flag_width) +
                     output::field_line("scope", row.scope, k_skill_field_width) +
                     output::field_line("source_path", row.source_path, k_skill_field_width);
  output::Sink::file(stdout).write(text);
  print_list_field("tools", doc.tools);
  print_list_field("disallowed-tools", doc.disallowed_tools);
  print_list_field("tools-denied", doc.tools_denied);
  return 0;
}

}  // namespace

void print_list_field(std::string_view name, const std::vector<std::string>& values) {
  output::Sink::file(stdout).write(output::list_field_line(name, values, 10));
}

Result<int> list_skills(const args::SkillsArgs& args, const std::filesystem::path& project_root, bool json) {
  KIVO_TRY(std::vector<content::InstalledItem> items, installed_skills(args, project_root));
  std::vector<output::SkillItemJson> rows;
  for (const content::InstalledItem& item : items) {
    // Checked before the file is read, so a skill from another source causes neither a read nor a
    // warning.
    if (args.source && item.source != *args.source) {
      continue;
    }
    std::optional<ReadSkill> skill = read_skill(item);
    // A skill without a type compares as empty text, so asking for a specific type leaves it out.
    if (!skill || (args.model_invocable && !skill->doc.model_invocable) ||
        (args.skill_type && skill->doc.skill_type.value_or("") != *args.skill_type)) {
      continue;
    }
    rows.push_back(row_of(*skill));
  }
  // Names compare byte by byte, which puts `Zeta` before `alpha`. Being stable, the sort leaves
  // skills of equal name in listing order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const output::SkillItemJson& a, const output::SkillItemJson& b) { return a.name < b.name; });
  if (json) {
    jsonio::Value array = jsonio::Value::array();
    for (const output::SkillItemJson& row : rows) {
      array.push_back(output::to_value(row));
    }
    KIVO_TRY_VOID(output::print_json(jsonio::Value::object({{"skills", std::move(array)}}), output::JsonLayout::Compact,
                                     jsonio::Keys::Sorted));
    return 0;
  }
  output::Sink::file(stdout).write(rows.empty() ? std::string("  no skills\n") : skills_table(rows));
  return 0;
}

// Only an explicit `show` leads to the single-skill view; no subcommand, or any other one, gives
// the list.
Result<int> run(const args::SkillsArgs& args, const config::ProjectContext& context, bool json) {
  if (args.command) {
    if (const auto* show = std::get_if<args::ListShowCommand::Show>(&args.command->value)) {
      return show_skill(args, show->name, context.project_root, json);
    }
  }
  return list_skills(args, context.project_root, json);
}

}  // namespace kivo::cli::skills
