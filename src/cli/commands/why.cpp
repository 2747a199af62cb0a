/*
 * Explains why an item is installed, from the lock file and the agent files in the store.
 * `why_entries` flattens the lock into one entry per installed store output, `run` picks the first
 * entry matching the requested name or path, and for a skill `agents_requiring` goes over the same
 * entries to find agents that refer to it. The result is collected in one report, which is then
 * printed as JSON or text.
 */
#include "cli/commands/why.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/output/console.hpp"
#include "cli/output/result_records.hpp"
#include "frontmatter/skill_refs.hpp"
#include "lock/load.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"

namespace kivo::cli::why {
namespace {

struct WhyEntry {
  std::string dest_path;
  std::string source;
  std::optional<std::string> version;
  types::ItemKind kind = types::ItemKind::Agent;
};

// An item with several outputs gives several entries. Outputs under another target root, or not in
// an installed state, are left out, so asking for them ends in the not found error.
std::vector<WhyEntry> why_entries(const lock::LockFile& lock) {
  std::vector<WhyEntry> entries;
  for (const auto& [key, item] : lock.items) {
    for (const lock::OutputRecord& output : item.outputs) {
      if (output.target_root == paths::StoreLayout::k_root_name && output.state.is_installed()) {
        entries.push_back(WhyEntry{output.dest_path.str(), item.source, item.version, item.kind});
      }
    }
  }
  return entries;
}

// Looks for the skill by exact name among the references read from each agent's file. An agent
// whose references cannot be read is skipped without a message, so one bad file does not stop the
// answer. Sorting makes the order independent of the lock's.
std::vector<std::string> agents_requiring(const std::vector<WhyEntry>& entries,
                                          const std::filesystem::path& store, const std::string& skill) {
  std::vector<std::string> required_by;
  for (const WhyEntry& entry : entries) {
    if (entry.kind != types::ItemKind::Agent) {
      continue;
    }
    Result<std::vector<std::string>> refs =
        frontmatter::read_agent_skill_refs(paths::join_forward_slash(store, entry.dest_path));
    if (refs && std::find(refs->begin(), refs->end(), skill) != refs->end()) {
      required_by.push_back(entry.dest_path);
    }
  }
  std::sort(required_by.begin(), required_by.end());
  return required_by;
}

}  // namespace

Result<int> run(const args::WhyArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(lock::LockFile lock, lock::load(context.project_root));
  std::vector<WhyEntry> entries = why_entries(lock);
  const WhyEntry* found = nullptr;
  std::string found_name;
  for (const WhyEntry& entry : entries) {
    std::string name = paths::item_name_from_dest(entry.dest_path, entry.kind);
    if (name == args.name || entry.dest_path == args.name) {
      // Points into `entries`, so the vector must not grow or be reordered while `found` is in
      // use.
      found = &entry;
      found_name = std::move(name);
      break;
    }
  }
  if (found == nullptr) {
    return AppError{AppError::Source{"why", "item `" + args.name + "` not found in lock file"}};
  }
  output::WhyReport report{args.name,
                           std::string(types::display_item_kind(found->kind)),
                           found->source,
                           found->version.value_or("-"),
                           found->dest_path,
                           {}};
  if (found->kind == types::ItemKind::Skill) {
    // Passes the item name worked out from the destination, not the argument: the user may have
    // typed a path, while agents are matched by skill name.
    report.required_by = agents_requiring(entries, paths::StoreLayout(context.project_root).root(), found_name);
  }
  if (json) {
    KIVO_TRY_VOID(output::print_json_why(report));
    return 0;
  }
  std::string text = report.name + " (" + report.kind + ")\n";
  text += "  provided by: " + report.source + "@" + report.version + "\n";
  text += "  installed at: " + report.dest_path + "\n";
  // Dependents are looked up only for skills, so an item of another kind prints this line as well.
  if (report.required_by.empty()) {
    text += "  required by: (no dependents)\n";
  } else {
    text += "  required by:\n";
    for (const std::string& agent : report.required_by) {
      text += "    " + agent + "\n";
    }
  }
  output::Sink::file(stdout).write(text);
  return 0;
}

}  // namespace kivo::cli::why
