/*
 * Reads the installed agent files and prints them as a sorted table or one agent in full, in text
 * or JSON. Both commands take their items from installed_agents and pass them through read_agent,
 * which turns a file into a normalised profile or drops it after a warning. The profile's optional
 * fields are flattened to strings, with an empty string for an absent value, before anything is
 * printed. Warnings and the not-found message go to standard error, so standard output carries
 * nothing but the report.
 */
#include "cli/commands/agents.hpp"


#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/output/console.hpp"
#include "cli/output/field_lines.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/table.hpp"
#include "compiler/agents/profile.hpp"
#include "content/installed.hpp"
#include "frontmatter/frontmatter.hpp"
#include "platform/fs/file.hpp"

namespace kivo::cli::agents {
namespace {

using compiler::agents::AgentProfile;

// The stem is kept beside the profile because front matter may give no name: the listing then
// shows the stem, and `show` accepts either of the two.
struct ReadAgent {
  AgentProfile profile;
  std::string stem;  // the file name without its extension
  std::string scope;
  std::string source_path;
};

void warn_agents(const std::string& text) { output::Sink::file(stderr).write("warning: " + text + "\n"); }

// The agent at `item`, or none after a warning on standard error.
std::optional<ReadAgent> read_agent(const content::InstalledItem& item) {
  // A failed read or parse costs just this one agent. Callers get no value and move on to the next
  // item, so one bad file can't end a listing.
  Result<std::string> text = platform::fs::read_document(item.path);
  if (!text) {
    warn_agents("skipping " + item.path.string() + ": " + text.error().message());
    return std::nullopt;
  }
  auto parsed = frontmatter::parse(*text);
  if (!parsed) {
    warn_agents("skipping " + item.path.string() + ": " + parsed.error().message());
    return std::nullopt;
  }
  // The field issues found while normalising are collected here and dropped, so they are neither
  // printed nor a reason to skip the agent.
  compiler::agents::AgentFieldIssues ignored;
  ReadAgent agent;
  agent.profile = compiler::agents::normalize_profile(parsed->mapping, ignored);
  agent.stem = item.path.stem().string();
  agent.scope = item.is_fallback ? "fallback" : "root";
  agent.source_path = item.path.string();
  return agent;
}

// The installed agents of the project and its fallback, after the
// listing's own warnings.
Result<std::vector<content::InstalledItem>> installed_agents(const args::AgentsArgs& args,
                                                             const config::ProjectContext& context) {
  // The order of the items returned matters to callers: show_agent takes the first match, and
  // list_agents keeps this order among equal names.
  std::vector<content::ContentRoot> roots = content::content_roots(context.project_root, args.fallback_root);
  KIVO_TRY(content::InstalledListing listing, content::list_installed(roots, types::ItemKind::Agent));
  for (const std::string& warning : listing.warnings) {
    warn_agents(warning);
  }
  // The explicit move is needed because `items` is a member of a local, not a local itself; a
  // plain return would copy the vector.
  return std::move(listing.items);
}

// An absent harness gives an empty string, as does a value outside the cases. The switch has no
// default, so a compiler that checks enum switches can point out a new harness that lacks a case
// here.
std::string harness_text(const std::optional<types::TargetHarness>& harness) {
  if (!harness) {
    return "";
  }
  switch (*harness) {
    case types::TargetHarness::Claude:
      return "claude";
    case types::TargetHarness::Codex:
      return "codex";
    case types::TargetHarness::Opencode:
      return "opencode";
    case types::TargetHarness::Cursor:
      return "cursor";
    case types::TargetHarness::Pi:
      return "pi";
  }
  return "";
}

// Turns an optional enum into text through its naming function, with an absent value becoming an
// empty string. The explicit conversion lets `name_of` return any type from which a std::string
// can be built.
template <class T, class F>
std::string optional_text(const std::optional<T>& value, F name_of) {
  return value ? std::string(name_of(*value)) : std::string();
}

// An empty result means that the profile sets no mode; the `--mode` filter in list_agents relies
// on this.
std::string mode_text(const AgentProfile& profile) {
  return optional_text(profile.mode, compiler::agents::agent_mode_name);
}

// Prefers the name from the front matter, then the file stem, then "unknown", so that a row's name
// is blank only if the front matter itself gives an empty one.
std::string display_name(const ReadAgent& agent) {
  if (agent.profile.name) {
    return *agent.profile.name;
  }
  return agent.stem.empty() ? std::string("unknown") : agent.stem;
}

// One row of the listing, already reduced to text so that the filter, the sort, the table and the
// JSON output work on the same values.
struct AgentListEntry {
  std::string name;
  std::string description;
  std::string mode;
  std::string scope;
  std::string source_path;
};

// Left-aligned in `width` bytes; widths count bytes, so the fill does too.
void append_column(std::string& line, const std::string& text, std::size_t width) {
  // Text longer than the width is kept whole rather than cut. With width 5, "root" gets one space
  // of fill and "fallback" gets none.
  line += text;
  if (text.size() < width) {
    line.append(width - text.size(), ' ');
  }
}

// Measures all rows first, then renders them. The starting widths are the lengths of the headings
// NAME, MODE and SCOPE, so a heading is never wider than its column. If the longest name is
// "reviewer", the name column is 8 wide, and with the two separating spaces MODE starts at offset
// 10.
std::string agents_table(const std::vector<AgentListEntry>& rows) {
  std::size_t name_width = 4;
  std::size_t mode_width = 4;
  std::size_t scope_width = 5;
  for (const AgentListEntry& row : rows) {
    name_width = std::max(name_width, row.name.size());
    mode_width = std::max(mode_width, row.mode.size());
    scope_width = std::max(scope_width, row.scope.size());
  }
  auto line = [&](const std::string& name, const std::string& mode, const std::string& scope,
                  const std::string& description) {
    std::string text;
    append_column(text, name, name_width);
    text += "  ";
    append_column(text, mode, mode_width);
    text += "  ";
    append_column(text, scope, scope_width);
    // The description comes last and gets no fill, so its length can't shift another column. It
    // goes through one_line because a line break in it would split the row.
    text += "  " + output::one_line(description) + "\n";
    return text;
  };
  std::string table = line("NAME", "MODE", "SCOPE", "DESCRIPTION");
  for (const AgentListEntry& row : rows) {
    table += line(row.name, row.mode, row.scope, row.description);
  }
  return table;
}

// The four-iterator form of std::equal also compares lengths, so a prefix is no match and neither
// range is overrun. Only A to Z are folded, whatever the locale: "Reviewer" matches "reviewer",
// while bytes outside that range must be identical.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The value column of `show`.
constexpr std::size_t k_agent_field_width = 13;

std::string field_line(std::string_view label, const std::string& value) {
  return output::field_line(label, value, k_agent_field_width);
}

// Reads the agents in listing order and stops at the first whose stem or front matter name
// matches. An earlier agent's name therefore wins over a later agent's stem, and files after the
// match are not read and give no warnings. The `--source` and `--mode` filters are not applied
// here.
Result<int> show_agent(const args::AgentsArgs& args, const std::string& wanted,
                       const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::vector<content::InstalledItem> items, installed_agents(args, context));
  std::optional<ReadAgent> found;
  for (const content::InstalledItem& item : items) {
    std::optional<ReadAgent> agent = read_agent(item);
    if (agent && (equals_ignoring_ascii_case(wanted, agent->stem) ||
                  (agent->profile.name && equals_ignoring_ascii_case(wanted, *agent->profile.name)))) {
      found = std::move(agent);
      break;
    }
  }
  // Not finding the agent is an exit code, not an AppError. The message is plain text on standard
  // error even when JSON was asked for.
  if (!found) {
    output::Sink::file(stderr).write("error: agent `" + wanted + "` not found\n");
    return 1;
  }
  const AgentProfile& profile = found->profile;
  std::string name = profile.name ? *profile.name : found->stem;
  std::string description = profile.description.value_or("");
  std::string mode = mode_text(profile);
  std::string harness = harness_text(profile.harness);
  std::string model = profile.model.value_or("");
  std::string approval = optional_text(profile.approval, types::approval_mode_name);
  std::string sandbox = optional_text(profile.sandbox, types::sandbox_mode_name);
  std::string effort = optional_text(profile.effort, types::effort_name);
  if (json) {
    // The flat "skills" array is the loaded skills followed by the available ones, without
    // removing duplicates: load [a, b] and available [b, c] give [a, b, b, c]. "skills_structured"
    // keeps the two groups apart.
    std::vector<std::string> skills = profile.skills.load;
    skills.insert(skills.end(), profile.skills.available.begin(), profile.skills.available.end());
    using jsonio::Value;
    Value object = Value::object({
        {"name", Value::string(name)},
        {"description", Value::string(description)},
        {"mode", Value::string(mode)},
        {"harness", Value::string(harness)},
        {"model", Value::string(model)},
        {"approval", Value::string(approval)},
        {"sandbox", Value::string(sandbox)},
        {"effort", Value::string(effort)},
        {"scope", Value::string(found->scope)},
        {"source_path", Value::string(found->source_path)},
        {"skills", jsonio::string_array(skills)},
        {"skills_structured", Value::object({{"load", jsonio::string_array(profile.skills.load)},
                                             {"available", jsonio::string_array(profile.skills.available)}})},
        {"subagents", jsonio::string_array(profile.subagents)},
        {"tools", jsonio::string_array(profile.tools)},
        {"disallowed-tools", jsonio::string_array(profile.disallowed_tools)},
        {"tools-denied", jsonio::string_array(profile.tools_denied)},
    });
    KIVO_TRY_VOID(output::print_json(object, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  // The single-value fields must be written before the calls below, since print_list_field writes
  // straight to standard output instead of adding to this text.
  std::string text = field_line("name", name) + field_line("description", description) + field_line("mode", mode) +
                     field_line("harness", harness) + field_line("model", model) +
                     field_line("approval", approval) + field_line("sandbox", sandbox) +
                     field_line("effort", effort) + field_line("scope", found->scope) +
                     field_line("source_path", found->source_path);
  output::Sink::file(stdout).write(text);
  print_list_field("skills.load", profile.skills.load);
  print_list_field("skills.available", profile.skills.available);
  print_list_field("subagents", profile.subagents);
  print_list_field("tools", profile.tools);
  print_list_field("disallowed-tools", profile.disallowed_tools);
  print_list_field("tools-denied", profile.tools_denied);
  return 0;
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it; that declaration is also
// what lets show_agent call it above its definition.
void print_list_field(std::string_view label, const std::vector<std::string>& values) {
  output::Sink::file(stdout).write(output::list_field_line(label, values, 8));
}

// Filters, then sorts, then prints. The sort comes before the choice of format, so the table and
// the JSON array hold the same rows in the same order.
Result<int> list_agents(const args::AgentsArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::vector<content::InstalledItem> items, installed_agents(args, context));
  std::vector<AgentListEntry> rows;
  for (const content::InstalledItem& item : items) {
    // Tested before the file is read, so an agent from another source costs no read and gives no
    // warning about its contents.
    if (args.source && item.source != *args.source) {
      continue;
    }
    std::optional<ReadAgent> agent = read_agent(item);
    if (!agent) {
      continue;
    }
    std::string mode = mode_text(agent->profile);
    // An agent without a mode never passes a `--mode` filter, not even one that is an empty
    // string. The comparison is exact, unlike the name lookup of `show`.
    if (args.mode && (mode.empty() || mode != *args.mode)) {
      continue;
    }
    rows.push_back(AgentListEntry{display_name(*agent), agent->profile.description.value_or(""), std::move(mode),
                                  agent->scope, agent->source_path});
  }
  // Names compare by bytes, so "Zed" sorts before "alpha". The sort is stable, which leaves agents
  // with the same name in listing order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AgentListEntry& a, const AgentListEntry& b) { return a.name < b.name; });
  if (json) {
    using jsonio::Value;
    // With no rows this stays an empty array, so a JSON reader finds the "agents" key either way;
    // the "no agents" line belongs to the text form.
    Value array = Value::array();
    for (const AgentListEntry& row : rows) {
      array.push_back(Value::object({{"name", Value::string(row.name)},
                                     {"description", Value::string(row.description)},
                                     {"mode", Value::string(row.mode)},
                                     {"scope", Value::string(row.scope)},
                                     {"source_path", Value::string(row.source_path)}}));
    }
    KIVO_TRY_VOID(output::print_json(Value::object({{"agents", std::move(array)}}), output::JsonLayout::Compact,
                                     jsonio::Keys::Sorted));
    return 0;
  }
  output::Sink::file(stdout).write(rows.empty() ? std::string("  no agents\n") : agents_table(rows));
  return 0;
}

Result<int> run(const args::AgentsArgs& args, const config::ProjectContext& context, bool json) {
  if (args.command) {
    // Anything but `show` falls through to the listing, including a call with no subcommand.
    if (const auto* show = std::get_if<args::ListShowCommand::Show>(&args.command->value)) {
      return show_agent(args, show->name, context, json);
    }
  }
  return list_agents(args, context, json);
}

}  // namespace kivo::cli::agents
