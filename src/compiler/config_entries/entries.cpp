/*
 * Holds the small conversions and checks around config entries. Entries are reduced to ownership
 * keys or to records by key, and those records are translated to and from the lock file's form.
 * Before that, definitions can be narrowed to the visible ones, and a permit checks that a payload
 * belongs to its surface.
 */
#include "compiler/config_entries/entries.hpp"

#include <algorithm>

namespace kivo::compiler::config_entries {
namespace {

constexpr std::string_view k_exported = "exported";

template <class T>
void retain_visible(std::vector<T>& items) {
  // The source is tested as well as the visibility, so a project item stays even when its
  // `visibility` is something other than "exported".
  std::erase_if(items, [](const T& item) { return item.source != k_self_source && item.visibility != k_exported; });
}

}  // namespace

std::set<std::string> ownership_keys(const std::vector<ConfigEntry>& entries) {
  std::set<std::string> keys;
  for (const ConfigEntry& entry : entries) {
    keys.insert(entry.ownership_key());
  }
  return keys;
}

EntryRecords entry_records(const std::vector<ConfigEntry>& entries) {
  EntryRecords records;
  for (const ConfigEntry& entry : entries) {
    // `insert_or_assign` is what lets the later entry win; `emplace` would keep the earlier one.
    records.insert_or_assign(entry.ownership_key(), target::entry_record(entry));
  }
  return records;
}

EntryRecords records_from_lock(const std::map<std::string, lock::ConfigEntryRecord>& recorded) {
  EntryRecords records;
  for (const auto& [key, record] : recorded) {
    // Only the emitted text is carried over. The keys come from a map and are already unique, so
    // `emplace` cannot drop a record.
    records.emplace(key, record.emitted_json);
  }
  return records;
}

std::map<std::string, lock::ConfigEntryRecord> records_to_lock(const EntryRecords& records) {
  std::map<std::string, lock::ConfigEntryRecord> recorded;
  for (const auto& [key, text] : records) {
    recorded.emplace(key, lock::ConfigEntryRecord{text});
  }
  return recorded;
}

void retain_visible_mcp_servers(std::vector<McpServerDef>& servers) { retain_visible(servers); }

void retain_visible_hooks(std::vector<hooks::HookPackage>& packages) { retain_visible(packages); }

ConfigEntry mcp_entry(const McpServerDef& server) {
  return ConfigEntry{ConfigEntry::Mcp{server.name, server.command, server.args, server.env}};
}

std::string SurfaceMismatch::message() const { return "write payload does not match permit surface"; }

Result<void, SurfaceMismatch> WritePermit::admit(const ConfigEntryPayload& payload) const {
  // An empty payload passes, because `all_of` is true for an empty range.
  bool same = std::all_of(payload.entries.begin(), payload.entries.end(),
                          [this](const ConfigEntry& entry) { return entry.surface() == surface; });
  if (!same) {
    return SurfaceMismatch{};
  }
  return {};
}

}  // namespace kivo::compiler::config_entries
