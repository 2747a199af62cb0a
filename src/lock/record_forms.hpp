#pragma once

#include "jsonio/error.hpp"
#include "jsonio/value.hpp"
#include "lock/lock_file.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"

// The lock's records as TOML values (the lock file) and as JSON values (the
// write journal's items), both ways. Readers stop at the first failure with
// the reader's standard text and the key path down to the failing value;
// keys of no meaning are dropped.
namespace kivo::lock {

// The document of a version 2 lock: `LockFile` but for the outputs.
struct LockedItemV2Wire {
  std::string source;
  types::ItemKind kind = types::ItemKind::Agent;
  std::optional<std::string> version;
  std::string source_checksum;
  std::vector<OutputRecordV2> outputs;

  bool operator==(const LockedItemV2Wire&) const = default;
};

struct LockFileV2Wire {
  std::uint32_t version = 2;
  types::OrderedMap<LockedSource> dependencies;
  types::OrderedMap<LockedItemV2Wire> items;
  ConfigEntries config_entries;
  models::AliasTable dependency_model_aliases;
};

// TOML.
tomlio::TomlResult<OutputRecord> read_output_record(const tomlio::Value& value);
tomlio::TomlResult<OutputRecordV2> read_output_record_v2(const tomlio::Value& value);
tomlio::TomlResult<LockedSource> read_locked_source(const tomlio::Value& value);
tomlio::TomlResult<LockedItemV2> read_locked_item(const tomlio::Value& value);
tomlio::TomlResult<ConfigEntryRecord> read_config_entry(const tomlio::Value& value);
// A whole document (a table) of version 3, as `LockFileWire`; the version
// is taken as written.
tomlio::TomlResult<LockFile> read_lock_document(const tomlio::Value& document);
// A whole document of version 2, as `LockFileV2Wire`.
tomlio::TomlResult<LockFileV2Wire> read_lock_document_v2(const tomlio::Value& document);

tomlio::Value output_record_to_toml(const OutputRecord& output);
tomlio::Value locked_item_to_toml(const LockedItemV2& item);
// The `dependencies` and `config_entries` tables of the document, maps in
// their order as given.
tomlio::Value dependencies_to_toml(const types::OrderedMap<LockedSource>& sources);
tomlio::Value config_entries_to_toml(const ConfigEntries& config_entries);
// The whole lock as one document: `version`, the three maps sorted by key,
// `config_entries` when there are any. `render_lock_file` gives the bytes
// `tomlio::write_document` lays this out in, without building it.
tomlio::Value lock_document(const LockFile& lock);

// JSON, by the same rules; a null `version` counts as absent.
jsonio::JsonResult<OutputRecord> output_record_from_json(const jsonio::Value& value);
jsonio::JsonResult<LockedItemV2> locked_item_from_json(const jsonio::Value& value);
jsonio::Value output_record_to_json(const OutputRecord& output);
jsonio::Value locked_item_to_json(const LockedItemV2& item);

}  // namespace kivo::lock
