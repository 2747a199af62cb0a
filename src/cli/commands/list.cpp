/*
 * Lists what the lock records in the store, either as a status table or as named items. `run`
 * loads the lock and `list_candidates` filters it into plain entries; `--status` then compares
 * each entry with the disk, while the other view reads names and descriptions from the documents.
 * The two views differ on trouble: a checksum that cannot be computed ends the status listing with
 * an error, whereas an unreadable document just leaves its item with a fallback name.
 */
#include "cli/commands/list.hpp"


#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/output/json_output.hpp"
#include "cli/output/list_output.hpp"
#include "cli/output/result_records.hpp"
#include "frontmatter/frontmatter.hpp"
#include "hash/checksum.hpp"
#include "lock/load.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/file.hpp"
#include "sync/stage_local.hpp"
#include "text/unicode.hpp"

namespace kivo::cli::list {
namespace {

using types::ItemKind;

// One output record in the store, with what its lock item adds. `checksum` is the one recorded at
// install and is what `list_status_of` compares with.
struct ListCandidate {
  std::string dest_path;
  std::string source;
  std::string checksum;
  std::optional<std::string> version;
  ItemKind kind = ItemKind::Agent;
};

std::string_view plural_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::Agent:
      return "agents";
    case ItemKind::Skill:
      return "skills";
    case ItemKind::Hook:
      return "hooks";
    case ItemKind::McpServer:
      return "mcp";
    case ItemKind::BootstrapDoc:
      return "bootstrap";
  }
  return "";
}

// Both spellings of a kind match, such as `agents` and the display name. A word that matches
// neither is no error here and just selects nothing.
bool list_kind_selected(ItemKind kind, const std::optional<std::string>& filter) {
  return !filter || *filter == plural_kind_name(kind) || *filter == types::display_item_kind(kind);
}

std::vector<ListCandidate> list_candidates(const lock::LockFile& lock, const args::ListArgs& args) {
  std::vector<ListCandidate> kept;
  for (const auto& [key, item] : lock.items) {
    if ((args.source && item.source != *args.source) || !list_kind_selected(item.kind, args.kind)) {
      continue;
    }
    for (const lock::OutputRecord& output : item.outputs) {
      const std::string* checksum = output.state.installed_checksum();
      // Copies in other target roots are left out, and so are records without an installed
      // checksum, which have nothing to compare with. An item with two matching outputs gives two
      // entries.
      if (output.target_root == paths::StoreLayout::k_root_name && checksum != nullptr) {
        kept.push_back(ListCandidate{output.dest_path.str(), item.source, *checksum, item.version, item.kind});
      }
    }
  }
  return kept;
}

Result<std::string> list_status_of(const ListCandidate& entry, const std::filesystem::path& item_path) {
  // A bootstrap document is recorded by its BOOTSTRAP.md but hashed as its
  // directory, so a file added beside it counts as a change.
  std::filesystem::path tested = entry.kind == ItemKind::BootstrapDoc ? item_path.parent_path() : item_path;
  std::error_code error;
  const std::filesystem::file_status stat = std::filesystem::status(tested, error);
  // A path that cannot be examined is reported as missing too, so it does not stop the listing.
  if (error || !std::filesystem::exists(stat)) {
    return std::string("missing");
  }
  // Tested before the checksum, since a file with markers would otherwise show up as "modified"
  // when its checksum differs. The recorded path is used, not `tested`, which for a bootstrap
  // document is its directory.
  if (sync::has_conflict_markers(item_path)) {
    return std::string("conflicted");
  }
  KIVO_TRY(std::string checksum, hash::hash_path(tested, entry.kind));
  return std::string(checksum == entry.checksum ? "ok" : "modified");
}

Result<int> print_list_status(const std::vector<ListCandidate>& entries, const std::filesystem::path& store, bool json) {
  std::vector<output::ListRow> rows;
  for (const ListCandidate& entry : entries) {
    KIVO_TRY(std::string status, list_status_of(entry, paths::join_forward_slash(store, entry.dest_path)));
    rows.push_back(output::ListRow{entry.source, entry.dest_path, std::string(types::display_item_kind(entry.kind)),
                                   entry.version.value_or("-"), std::move(status)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const output::ListRow& a, const output::ListRow& b) {
    return a.source != b.source ? a.source < b.source : a.item < b.item;
  });
  KIVO_TRY_VOID(output::print_list_table(rows, json));
  return 0;
}

std::string fallback_item_name(const ListCandidate& entry, const std::filesystem::path& item_path) {
  if (entry.kind == ItemKind::BootstrapDoc) {
    return paths::item_name_from_dest(entry.dest_path, entry.kind);
  }
  std::string name = item_path.filename().stem().string();
  // The file name is empty when the path ends in a slash: `skills/plan/` gives nothing at first,
  // then `plan` from its parent path.
  if (name.empty()) {
    name = item_path.parent_path().filename().string();
  }
  return name.empty() || !text::is_valid_utf8(name) ? std::string("unknown") : name;
}

// Starts from the fallback name and an empty description and improves them as far as the document
// allows; a failed read or parse is not reported.
output::ListItemJson read_list_item(const ListCandidate& entry, const std::filesystem::path& item_path) {
  output::ListItemJson item{fallback_item_name(entry, item_path), "", std::string(types::display_item_kind(entry.kind)),
                            std::nullopt};
  // A skill is recorded as its directory, so its front matter is in `SKILL.md` inside; for other
  // kinds the path is the document.
  std::filesystem::path document = entry.kind == ItemKind::Skill ? item_path / "SKILL.md" : item_path;
  Result<std::string> text = platform::fs::read_document(document);
  if (text) {
    auto parsed = frontmatter::parse(*text);
    if (parsed) {
      if (std::optional<std::string> name = frontmatter::get_name(parsed->mapping)) {
        item.name = std::move(*name);
      }
      if (const yamlio::Value* description = parsed->mapping.find("description")) {
        // A description that is not a string, such as a number or a list, is ignored.
        if (const std::string* value = description->untagged().as_string()) {
          item.description = *value;
        }
      }
    }
  }
  if (entry.kind == ItemKind::Skill) {
    item.variants = format_harness_list(compiler::variants::read_variants(item_path));
  }
  return item;
}

jsonio::Value list_items_json(const std::vector<output::ListItemJson>& items) {
  jsonio::Value array = jsonio::Value::array();
  for (const output::ListItemJson& item : items) {
    array.push_back(output::to_value(item));
  }
  return array;
}

Result<int> print_list_items(const std::vector<ListCandidate>& entries, const std::filesystem::path& store,
                        const args::ListArgs& args, bool json) {
  std::vector<output::ListItemJson> agents;
  std::vector<output::ListItemJson> skills;
  std::vector<output::ListItemJson> bootstrap;
  for (const ListCandidate& entry : entries) {
    // Hooks and MCP servers have no list in this view and are dropped; `--status` does show them.
    std::vector<output::ListItemJson>* list = entry.kind == ItemKind::Agent          ? &agents
                                              : entry.kind == ItemKind::Skill        ? &skills
                                              : entry.kind == ItemKind::BootstrapDoc ? &bootstrap
                                                                                     : nullptr;
    if (list != nullptr) {
      list->push_back(read_list_item(entry, paths::join_forward_slash(store, entry.dest_path)));
    }
  }
  // Sorted after reading, because the name may come from the front matter and not from the path.
  for (auto* list : {&agents, &skills, &bootstrap}) {
    std::stable_sort(list->begin(), list->end(),
                     [](const output::ListItemJson& a, const output::ListItemJson& b) { return a.name < b.name; });
  }
  if (json) {
    // The three keys are present even when a filter leaves their lists empty.
    KIVO_TRY_VOID(output::print_json(jsonio::Value::object({{"agents", list_items_json(agents)},
                                                            {"bootstrap", list_items_json(bootstrap)},
                                                            {"skills", list_items_json(skills)}}),
                                     output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  std::optional<std::string_view> kind;
  if (args.kind) {
    kind = *args.kind;
  }
  output::print_item_sections(agents, skills, bootstrap, kind);
  return 0;
}

}  // namespace

// None, rather than an empty string, tells the output that a skill has no variants. Two keys `a`
// and `b` give "a, b".
std::optional<std::string> format_harness_list(const compiler::variants::SkillVariantSet& variants) {
  if (variants.harnesses.empty()) {
    return std::nullopt;
  }
  std::string joined;
  for (const auto& [harness, variant] : variants.harnesses) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += harness;
  }
  return joined;
}

Result<int> run(const args::ListArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(lock::LockFile lock, lock::load(context.project_root));
  const std::filesystem::path store = paths::StoreLayout(context.project_root).root();
  std::vector<ListCandidate> entries = list_candidates(lock, args);
  return args.status ? print_list_status(entries, store, json) : print_list_items(entries, store, args, json);
}

}  // namespace kivo::cli::list
