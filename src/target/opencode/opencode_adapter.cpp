/*
 * Describes the OpenCode harness as two constant tables and replaces the shared JSON removals with
 * its own cleaning of one file. Both removal methods choose a set of ownership keys and pass it
 * through `pruned` to `prune_config`, which takes out servers and hook references in a single
 * update. The path, the member names and the layout come from the tables.
 */
#include "target/opencode/opencode_adapter.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "target/json_document.hpp"
#include "types/path_text.hpp"

namespace kivo::target::opencode {
namespace {

// "opencode.json" is also an extra file: besides its MCP servers it is
// cleaned of references to managed hook directories.
constexpr std::array<std::string_view, 1> k_opencode_files = {"opencode.json"};

constexpr AdapterFacts k_opencode_facts{
    .debug_name = "OpencodeAdapter",
    .target_dir = ".opencode",
    .native_hook_events = std::nullopt,
    .hook_mode = HookMode::PluginFile,
    .plugin_template = "plugins/kivo-{}.ts",
    .harness_name = "opencode",
    .mcp_config_files = k_opencode_files,
    .hook_config_files = {},
    .extra_config_files = k_opencode_files,
};

// The launcher reads MCP servers from "mcpServers" here; OpenCode itself
// ignores that member.
constexpr JsonConfigSettings k_opencode_settings{
    .target = ".opencode",
    .mcp_file = k_opencode_files[0],
    .mcp_member = "mcpServers",
    .entry_form = EntryForm::ArgsCommandEnv,
    .env_form = EnvForm::BareNames,
    .hook_file = std::nullopt,
    .hook_member = "hooks",
    .sets_version = false,
    .cleaned_hook_file = std::nullopt,
    .walk = HookWalk::None,
};

// The hook names of "hook:{event}:{hook}" keys.
std::vector<std::string> hook_names(const std::set<std::string>& keys) {
  // The event part is dropped, and keys that `split_hook_key` does not accept are passed over, so
  // a mixed set can be given. A hook recorded under two events is listed twice, which is harmless:
  // the second pass finds nothing left.
  std::vector<std::string> names;
  for (const std::string& key : keys) {
    if (std::optional<HookKey> parts = split_hook_key(key)) {
      names.emplace_back(parts->hook);
    }
  }
  return names;
}

// Searches every array for every name, whatever event the key named. Only strings can match, so
// objects in an array stay, as do members that are not arrays.
void prune_hook_refs(JsonDocument& hooks, const std::vector<std::string>& names) {
  for (jsonio::Member& member : hooks.members()) {
    if (!member.value.is_array()) {
      continue;
    }
    for (const std::string& name : names) {
      std::erase_if(member.value.items(), [&name](const JsonDocument& item) {
        return item.is_string() && types::command_references_hook(item.as_string(), name);
      });
    }
  }
  // Also drops arrays that were empty before the call, which is why the caller counts the elements
  // first.
  std::erase_if(hooks.members(),
                [](const jsonio::Member& member) { return member.value.is_array() && member.value.items().empty(); });
}

// The elements of the arrays under "hooks".
std::size_t array_items(const JsonDocument& hooks) {
  std::size_t count = 0;
  for (const jsonio::Member& member : hooks.members()) {
    count += member.value.is_array() ? member.value.items().size() : 0;
  }
  return count;
}

std::set<std::string> record_keys(const EntryRecords& records) {
  std::set<std::string> keys;
  for (const auto& [key, text] : records) {
    keys.insert(key);
  }
  return keys;
}

// A failure hands back all of the set's records, whichever keys were being pruned, because the
// file is updated as a whole or not at all.
Result<void, ConfigRemovalFailure> pruned(const StaleEntrySet& stale, const std::set<std::string>& keys,
                                          const std::filesystem::path& project_root) {
  Result<void> done = prune_config(keys, project_root / stale.target);
  if (!done) {
    return ConfigRemovalFailure{done.error().message(), stale.records};
  }
  return {};
}

}  // namespace

Result<void> prune_config(const std::set<std::string>& keys, const std::filesystem::path& target_dir) {
  std::vector<std::string> names = hook_names(keys);
  std::filesystem::path path = target_dir / std::string(k_opencode_settings.mcp_file);
  // The change may run a second time on a fresh document, so `emptied` lives inside it, and the
  // captured `names` and `keys` are only read.
  KIVO_TRY(bool done, update_json_file(path, WhenMissing::Leave, [&](JsonDocument& document) -> Result<ChangeVerdict> {
             if (!document.is_object()) {
               return ChangeVerdict::Leave;
             }
             // A member emptied here held only kivo's entries: it goes, and
             // the file when nothing else is in it.
             bool emptied = false;
             JsonDocument* servers = document.find(k_opencode_settings.mcp_member);
             // A servers object that is already empty is skipped: it stays in the file and does
             // not count as emptied here.
             if (servers != nullptr && servers->is_object() && !servers->members().empty()) {
               remove_mcp_servers(*servers, keys);
               if (servers->members().empty()) {
                 document.erase(k_opencode_settings.mcp_member);
                 emptied = true;
               }
             }
             // Looked up only after the servers member may have been erased, so the pointer refers
             // to the document as it now stands.
             JsonDocument* hooks = document.find(k_opencode_settings.hook_member);
             if (!names.empty() && hooks != nullptr && hooks->is_object()) {
               const std::size_t before = array_items(*hooks);
               prune_hook_refs(*hooks, names);
               if (hooks->members().empty()) {
                 // Tells hooks emptied here from hooks that held nothing. {"hooks": {"stop": []}}
                 // counts 0 elements, so "hooks" is dropped but the file stays, written as {}. Had
                 // the array held one matching string, the count would be 1 and the file would go.
                 emptied = emptied || before > 0;
                 document.erase(k_opencode_settings.hook_member);
               }
             }
             // Both conditions are needed: a file that was already {} is written back, and one
             // with any other member left is kept.
             return emptied && document.members().empty() ? ChangeVerdict::Remove : ChangeVerdict::Write;
           }));
  // False only means that the file was missing or not an object, which is success for a removal as
  // well.
  static_cast<void>(done);
  return {};
}

OpencodeAdapter::OpencodeAdapter() : JsonConfigAdapter(k_opencode_facts, k_opencode_settings) {}

Result<void, ConfigRemovalFailure> OpencodeAdapter::remove_managed_hooks(const StaleEntrySet& stale,
                                                                         const std::filesystem::path& project_root,
                                                                         Diagnostics& /*diagnostics*/) const {
  // Takes its keys from the records, while the server removal below uses the set's `keys`.
  // `prune_config` treats both kinds of key alike, so the set passed in alone decides what is
  // taken out.
  return pruned(stale, record_keys(stale.records), project_root);
}

Result<void, ConfigRemovalFailure> OpencodeAdapter::remove_managed_mcp_servers(
    const StaleEntrySet& stale, const std::filesystem::path& project_root) const {
  return pruned(stale, stale.keys, project_root);
}

}  // namespace kivo::target::opencode
