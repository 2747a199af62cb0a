/*
 * Builds the Markdown list of agents that goes into a launch's prompt. Agent files are gathered
 * root by root, and each is parsed into an entry placed in a primary or a subagent list. The lists
 * are then narrowed to the requested names, sorted, and split by the first root's manifest into
 * agents the launcher starts and agents the harness runs itself. Warnings collect in the caller's
 * vector along the way, while a file that cannot be read or parsed ends the whole build with an
 * error.
 */
#include "build/prompt/inventory.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "build/agent_text.hpp"
#include "compiler/native_agents/manifest.hpp"
#include "paths/store_layout.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"

namespace kivo::build::prompt {
namespace {

using compiler::agents::AgentMode;

// Ends without a newline: the backups note puts one before itself and every section puts two, so
// the spacing depends on what follows.
constexpr std::string_view k_inventory_header =
    "# Halvoran Agents\n"
    "\n"
    "Write prompts to `$(halvoran work path prompts/<name>.md)`.\n"
    "Use `--bg` + `halvoran spawn wait` for parallel work.\n"
    "Use `/handoff` when passing control back to the user.";
constexpr std::string_view k_backups_note =
    "Declared backups are automatic fallback candidates, not native fanout. `(model ID)` entries are literal; "
    "`--model` resolves aliases first.";
constexpr std::string_view k_claude_heading = "## Claude Agents (use `Agent({subagent_type: \"...\"})` tool)";
constexpr std::string_view k_native_heading =
    "## Native Agents\nUse your native subagent tool for agents listed here.";

// Compares without regard to ASCII case, so `Reviewer` matches `reviewer`. An empty list matches
// nothing; a caller for whom an empty list means "no restriction" has to test for that first.
bool names_one_of(std::string_view name, std::span<const std::string> names) {
  std::string lowered = text::ascii_lower(name);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& other) { return text::ascii_lower(other) == lowered; });
}

// The agent files of every root, root by root; an unlistable directory is a
// warning.
std::vector<std::filesystem::path> inventory_files(const std::vector<content::ContentRoot>& roots,
                                                   std::vector<std::string>& warnings) {
  std::vector<std::filesystem::path> files;
  for (const content::ContentRoot& root : roots) {
    std::filesystem::path dir = paths::StoreLayout(root.path).root() / "agents";
    std::error_code ec;
    // A root without an agents directory is normal and is passed over without a warning. The
    // error-code overload keeps a failed check from throwing.
    if (!std::filesystem::is_directory(dir, ec)) {
      continue;
    }
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
      warnings.push_back("failed to read agent inventory from " + dir.string() + ": " + ec.message());
      continue;
    }
    std::vector<std::filesystem::path> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) {
        break;
      }
      std::filesystem::path path = it->path();
      if (path.extension() == ".md") {
        entries.push_back(std::move(path));
      }
    }
    // Directory iteration has no specified order. Sorting fixes which bad file is reported first,
    // the order of warnings, and the order of agents with equal names after the stable sorts.
    std::sort(entries.begin(), entries.end());
    agent_dirs(entries, roots, files);
  }
  return files;
}

// The front-matter name wins over the file stem, so `a.md` with the name `b` is listed, filtered
// and looked up in the manifest as `b`.
std::string entry_name(const compiler::agents::AgentProfile& profile, const std::filesystem::path& path) {
  if (profile.name) {
    return *profile.name;
  }
  std::string stem = path.stem().string();
  return text::is_valid_utf8(stem) ? stem : std::string("unknown-agent");
}

// Carries only the name and description; the model and declared backups appear on launcher lines
// alone. A blank description also drops the colon.
std::string native_entry_line(const InventoryAgent& agent) {
  std::string_view description = text::trim_white_space(agent.description);
  std::string line = "- " + agent.name;
  if (!description.empty()) {
    line += ": ";
    line += description;
  }
  return line;
}

// Orders by bytes, so upper case sorts before lower case: `Zed` comes before `alpha`.
bool inventory_by_name(const InventoryAgent& a, const InventoryAgent& b) { return a.name < b.name; }

}  // namespace

void agent_dirs(std::span<const std::filesystem::path> sorted_entries, const std::vector<content::ContentRoot>& roots,
                std::vector<std::filesystem::path>& out) {
  for (const std::filesystem::path& path : sorted_entries) {
    std::string stem = path.stem().string();
    if (!text::is_valid_utf8(stem)) {
      continue;
    }
    // With `agents/x.md` in two roots, the lookup gives the earlier root's path, so the later
    // root's copy compares unequal and is dropped. The comparison is on the path text, so entries
    // must be spelled with the same root prefix that the lookup produces.
    if (content::locate_in_roots(roots, std::filesystem::path("agents") / (stem + ".md")) == path) {
      out.push_back(path);
    }
  }
}

// Name `a`, description ` fixes bugs `, model `m` and backups `x`, `y` give "- `halvoran spawn -a
// a`: fixes bugs | Model: m | Declared backups: x, y". A blank description or model leaves out its
// part together with the separator.
std::string launcher_entry_line(const InventoryAgent& agent) {
  std::string line = "- `halvoran spawn -a " + agent.name + "`";
  std::string_view description = text::trim_white_space(agent.description);
  if (!description.empty()) {
    line += ": ";
    line += description;
  }
  if (agent.model) {
    std::string_view model = text::trim_white_space(*agent.model);
    if (!model.empty()) {
      line += " | Model: ";
      line += model;
    }
  }
  if (!agent.declared_backups.empty()) {
    line += " | Declared backups: ";
    for (std::size_t i = 0; i < agent.declared_backups.size(); ++i) {
      line += (i == 0 ? "" : ", ") + agent.declared_backups[i];
    }
  }
  return line;
}

std::vector<std::string> declared_backups(std::span<const config::ModelPolicyRule> rules) {
  std::vector<std::string> backups;
  // The kind is part of the key, so a model rule and an alias rule that both say `x` yield `x
  // (model ID)` and `x`, while a second alias rule for `x` is dropped.
  std::set<std::pair<config::PolicyMatchKind, std::string>> seen;
  for (const config::ModelPolicyRule& rule : rules) {
    if (rule.no_fallback || rule.match_kind == config::PolicyMatchKind::ModelGlob) {
      continue;
    }
    std::string value(text::trim_white_space(rule.match_value));
    // The value is trimmed before this test, so ` x` and `x` count as repeats. Blank values are
    // rejected before they can enter the set.
    if (value.empty() || !seen.emplace(rule.match_kind, value).second) {
      continue;
    }
    backups.push_back(rule.match_kind == config::PolicyMatchKind::Model ? value + " (model ID)" : value);
  }
  return backups;
}

Result<std::string> agent_inventory_sections(const std::vector<content::ContentRoot>& roots,
                                             std::span<const std::string> subagents, std::string_view harness,
                                             std::span<const std::string> fanout_agents,
                                             std::vector<std::string>& warnings) {
  std::vector<InventoryAgent> primary;
  std::vector<InventoryAgent> subagent;
  for (const std::filesystem::path& path : inventory_files(roots, warnings)) {
    Result<std::string, ReadFailure> text = read_launch_file(path);
    if (!text) {
      // Reading and parsing come before the filter on `subagents`, so a broken file fails the
      // launch even when its agent was not requested.
      return error::invalid_config("failed to read agent inventory file " + path.string() + ": " + text.error().detail);
    }
    Result<AgentText, frontmatter::FrontmatterError> agent = parse_agent_text(*text);
    if (!agent) {
      return error::invalid_config("failed to parse agent inventory file " + path.string() + ": " +
                                   agent.error().message());
    }
    if (agent->refused) {
      return error::invalid_config("agent inventory file " + path.string() + " has invalid frontmatter: " +
                                   *agent->refused);
    }
    const compiler::agents::AgentProfile& profile = agent->profile;
    // An agent that the model may not invoke stays out of both lists, yet its accepted
    // front-matter issues are still reported below.
    if (profile.model_invocable) {
      // The initializers follow the field order of `InventoryAgent`. An agent that states no mode
      // counts as a subagent, and any mode other than primary goes to that list too.
      InventoryAgent entry{entry_name(profile, path), profile.description.value_or(""),
                           declared_backups(profile.model_policies), profile.model,
                           profile.mode.value_or(AgentMode::Subagent)};
      (entry.mode == AgentMode::Primary ? primary : subagent).push_back(std::move(entry));
    }
    for (const std::string& issue : agent->accepted) {
      warnings.push_back("agent inventory parse warning in " + path.string() + ": " + issue);
    }
  }
  // An empty `subagents` means no restriction. The guard is needed because `names_one_of` matches
  // nothing in an empty list, which would erase every agent.
  if (!subagents.empty()) {
    auto unnamed = [&](const InventoryAgent& agent) { return !names_one_of(agent.name, subagents); };
    std::erase_if(primary, unnamed);
    std::erase_if(subagent, unnamed);
  }
  if (primary.empty() && subagent.empty()) {
    return std::string();
  }
  std::stable_sort(primary.begin(), primary.end(), inventory_by_name);
  std::stable_sort(subagent.begin(), subagent.end(), inventory_by_name);

  // Only the first root's manifest is consulted. `front()` is valid here because a listed agent
  // must have come from some root, and the empty case has already returned.
  compiler::native_agents::NativeAgentManifest manifest =
      compiler::native_agents::read_manifest(paths::StoreLayout(roots.front().path).root());
  std::vector<InventoryAgent> native;
  auto split_native = [&](std::vector<InventoryAgent>& list) {
    std::vector<InventoryAgent> launcher;
    for (InventoryAgent& agent : list) {
      auto found = manifest.find(agent.name);
      bool is_native = found != manifest.end() &&
                       std::find(found->second.begin(), found->second.end(), harness) != found->second.end();
      if (!is_native) {
        launcher.push_back(std::move(agent));
        continue;
      }
      // A native agent that is also named for fanout appears twice, as a launcher line and as a
      // native line. The copy has to be made before the move below empties `agent`.
      if (names_one_of(agent.name, fanout_agents)) {
        launcher.push_back(agent);
      }
      native.push_back(std::move(agent));
    }
    list = std::move(launcher);
  };
  split_native(primary);
  split_native(subagent);
  // `native` received primary agents first and subagents after them, so it needs its own sort to
  // become one list by name.
  std::stable_sort(native.begin(), native.end(), inventory_by_name);

  std::string out(k_inventory_header);
  auto has_backups = [](const InventoryAgent& agent) { return !agent.declared_backups.empty(); };
  // Tested after the split, so backups that belong only to native agents do not bring in the note;
  // native lines would not show them.
  if (std::any_of(subagent.begin(), subagent.end(), has_backups) ||
      std::any_of(primary.begin(), primary.end(), has_backups)) {
    out += "\n";
    out += k_backups_note;
  }
  auto section = [&](std::string_view heading, const std::vector<InventoryAgent>& list) {
    if (list.empty()) {
      return;
    }
    out += "\n\n";
    out += heading;
    for (const InventoryAgent& agent : list) {
      out += '\n';
      out += launcher_entry_line(agent);
    }
  };
  section("## Subagent", subagent);
  section("## Primary", primary);
  if (!native.empty()) {
    out += "\n\n";
    // The harness text only picks the heading here. A name that does not parse compares unequal to
    // `Claude` and gets the general heading.
    std::optional<types::Harness> parsed = types::parse_harness(harness);
    out += parsed == types::Harness::Claude ? k_claude_heading : k_native_heading;
    for (const InventoryAgent& agent : native) {
      out += '\n';
      out += native_entry_line(agent);
    }
  }
  return std::string(text::trim_white_space(out));
}

}  // namespace kivo::build::prompt
