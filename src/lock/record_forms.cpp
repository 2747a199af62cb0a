/*
 * Turns the records of a lock file into TOML values and back, and its items and output records
 * into JSON as well. The steps for an item and its outputs are templates over a form type, so both
 * encodings share one set of field names and rules, while the document around them, with its
 * dependencies, config entries and aliases, has TOML code alone. Reading descends from the
 * document reader through the item reader to the output reader, and a failure in a list element
 * gains its index and position on the way back out. Writing takes the same path downwards and
 * cannot report an error. The state shared between calls is the set of record readers, held as
 * function statics and built on first use.
 */
#include "lock/record_forms.hpp"

#include <algorithm>
#include <array>

#include "jsonio/read.hpp"
#include "tomlio/read.hpp"

namespace kivo::lock {
namespace {

// The order counts: `read_output` takes index 1 for a tombstone, `output_to` picks index 0 or 1,
// and a JSON tag may itself be the index. Swapping the two names would turn installed copies into
// pending deletions.
constexpr std::array<std::string_view, 2> k_state_tags = {"installed", "pending-deletion"};

using ReadError = tomlio::TomlError;

// One encoding of the records; the reading and writing steps below are
// written once over it.
template <class V>
struct Form {
  using Traits = recordio::DocumentTraits<V>;
  using Value = V;
  using Member = typename Traits::Member;
  using SetAside = recordio::SetAside<V>;
  using Status = recordio::ReadStatus<V>;
  template <class R>
  using Reader = recordio::RecordReader<V, R>;

  static bool is_record(const Value& value) { return Traits::is_map(value); }
  static ReadError invalid_type(const Value& value, std::string_view expected) {
    return Traits::invalid_type(value, expected);
  }
  // Ties an error about the content of `value` to the place where `value` stands in the input.
  static ReadError placed(ReadError error, const Value& value) {
    error.at(Traits::position(value));
    return error;
  }
  static Status read_text(const Value& value, std::string& out) { return recordio::read_value(value, out); }
  // The map form is accepted in reading only; `item_to` writes the kind as a plain name.
  static Status read_kind(const Value& value, types::ItemKind& out) {
    return recordio::read_enum(value, out, types::k_item_kind_stored_names, recordio::VariantForm::NameOrMap);
  }
};

// What differs between the two: building a record, and the state tag.
struct TomlForm : Form<tomlio::Value> {
  static Value record() { return Value::table(); }
  // A TOML tag is a name only.
  static tomlio::TomlResult<std::size_t> read_state_tag(const Value& value) {
    if (!value.is_string()) {
      return invalid_type(value, "variant identifier");
    }
    return tomlio::read_variant(value, k_state_tags);
  }
};

struct JsonForm : Form<jsonio::Value> {
  static Value record() { return Value::object(); }
  // A JSON tag may also be the variant's position.
  static jsonio::JsonResult<std::size_t> read_state_tag(const Value& value) {
    return jsonio::read_variant(value, k_state_tags, jsonio::VariantForm::NameOrIndex);
  }
};

// Both encodings fail with the same error type. For TOML this must stay the very type `TomlResult`
// names, because `read_output_record_v2` is passed where a pointer to a function returning `Read`
// is expected.
template <class T>
using Read = Result<T, ReadError>;

// Reads text first and lets `DestPath::create` judge it, so a path it refuses fails the whole
// record, with its message placed at the value. `out` is assigned on success alone.
template <class F>
typename F::Status read_dest_path(const typename F::Value& value, std::optional<types::DestPath>& out) {
  std::string text;
  KIVO_TRY_VOID(F::read_text(value, text));
  Result<types::DestPath, types::DestPathError> dest = types::DestPath::create(text);
  if (!dest) {
    return F::placed(ReadError::custom(dest.error().message()), value);
  }
  out = std::move(dest).value();
  return {};
}

// The keys a current record reads before its state; the rest is set aside.
struct OutputHead {
  std::string target_root;
  // Optional so that the struct can exist before the path is read. The field is Required, so after
  // a successful read it holds a value and `read_output` dereferences it without a test.
  std::optional<types::DestPath> dest_path;
};

// Read for an installed record only, where the checksum is required; a tombstone never gets this
// far.
struct InstalledFields {
  std::string installed_checksum;
  std::optional<std::string> upstream_checksum;
};

// Reads in two passes, because which keys are required depends on the state. With `target_root`,
// `dest_path`, `state = "installed"` and `installed_checksum`, the first pass takes the two head
// fields and sets the other two aside; the tag then reads as 0, and the second pass finds the
// checksum in what is left. The order also settles which error is reported: a missing
// `target_root` comes before a missing `state`, and that before a missing checksum.
template <class F>
Read<OutputRecord> read_output(const typename F::Value& value) {
  using Member = typename F::Member;
  if (!F::is_record(value)) {
    return F::invalid_type(value, "struct OutputRecord");
  }
  static const auto head_reader =
      typename F::template Reader<OutputHead>("OutputRecord", tomlio::UnknownKeys::SetAside, tomlio::ArrayForm::Refused)
          .field("target_root", &OutputHead::target_root, tomlio::Need::Required)
          .field("dest_path", &OutputHead::dest_path, read_dest_path<F>, tomlio::Need::Required);
  static const auto installed_reader =
      typename F::template Reader<InstalledFields>("Installed", tomlio::UnknownKeys::Ignore)
          .field("installed_checksum", &InstalledFields::installed_checksum, tomlio::Need::Required)
          .field("upstream_checksum", &InstalledFields::upstream_checksum);

  OutputHead head;
  typename F::SetAside rest;
  KIVO_TRY_VOID(head_reader.read_into(value, head, &rest));

  const Member* state = nullptr;
  // Runs to the end even after a match, since a second `state` is an error and not an override.
  for (const Member* member : rest.members) {
    if (member->key != "state") {
      continue;
    }
    if (state != nullptr) {
      ReadError error = ReadError::duplicate_field("state");
      error.within("state");
      return error;
    }
    state = member;
  }
  if (state == nullptr) {
    return F::placed(ReadError::missing_field("state"), value);
  }
  Read<std::size_t> tag = F::read_state_tag(state->value);
  if (!tag) {
    ReadError error = std::move(tag).error();
    error.within("state");
    return F::placed(std::move(error), state->value);
  }
  // Returns before the checksums are looked at: a tombstone needs none, and one that is still
  // present in the record is dropped.
  if (*tag == 1) {
    return OutputRecord{std::move(head.target_root), std::move(*head.dest_path), OutputState::pending_deletion()};
  }
  typename F::SetAside fields = rest;
  // The list holds pointers, so this takes out the one slot equal to `state` and leaves the member
  // itself in `value` untouched.
  std::erase(fields.members, state);
  InstalledFields installed;
  KIVO_TRY_VOID(installed_reader.read_set_aside(fields, installed));
  return OutputRecord{
      std::move(head.target_root), std::move(*head.dest_path),
      OutputState{OutputState::Installed{std::move(installed.installed_checksum), std::move(installed.upstream_checksum)}}};
}

// A list of records read with `read_one`; `T` need not be default-constructible.
template <class F, class T>
typename F::Status read_record_list(const typename F::Value& value, std::vector<T>& out,
                                    Read<T> (*read_one)(const typename F::Value&)) {
  if (!value.is_array()) {
    return F::invalid_type(value, "a sequence");
  }
  // Collected apart from `out`, so a list that fails halfway leaves the caller's vector as it was.
  std::vector<T> list;
  list.reserve(value.items().size());
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    Read<T> element = read_one(value.items()[i]);
    if (!element) {
      ReadError error = std::move(element).error();
      // The index counts from zero: a fault in the third output is reported under index 2. Reading
      // stops at the first faulty element.
      error.within_index(i);
      return F::placed(std::move(error), value.items()[i]);
    }
    list.push_back(std::move(element).value());
  }
  out = std::move(list);
  return {};
}

// The reader is a static of each instantiation, so `name` and `read_one` count on the first call
// only and later arguments are ignored. Each combination of `F`, `Item` and `Output` must
// therefore always be called with the same pair, as `read_item` and `read_locked_item_v2` do.
template <class F, class Item, class Output>
const typename F::template Reader<Item>& item_reader(std::string name, Read<Output> (*read_one)(const typename F::Value&)) {
  static const auto reader =
      typename F::template Reader<Item>(std::move(name), tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::ExtraRefused)
          .field("source", &Item::source, tomlio::Need::Required)
          .field("kind", &Item::kind, F::read_kind, tomlio::Need::Required)
          .field("version", &Item::version)
          .field("source_checksum", &Item::source_checksum, tomlio::Need::Required)
          .field(
              "outputs", &Item::outputs,
              [read_one](const typename F::Value& value, std::vector<Output>& out) {
                // `read_one` is captured by value because the static reader outlives the call that
                // built it.
                return read_record_list<F, Output>(value, out, read_one);
              },
              tomlio::Need::Required);
  return reader;
}

template <class F>
Read<LockedItemV2> read_item(const typename F::Value& value) {
  return item_reader<F, LockedItemV2, OutputRecord>("LockedItemV2", read_output<F>).read(value);
}

// The checksum pointer decides the state: when it is null the record is written as
// "pending-deletion" without `installed_checksum`, which is what `read_output` accepts for a
// tombstone. Otherwise tag and checksum are written together, as the reader demands both.
template <class F>
typename F::Value output_to(const OutputRecord& output) {
  using Value = typename F::Value;
  Value record = F::record();
  record.insert("target_root", Value::string(output.target_root));
  record.insert("dest_path", Value::string(output.dest_path.str()));
  const std::string* checksum = output.state.installed_checksum();
  record.insert("state", Value::string(std::string(k_state_tags[checksum != nullptr ? 0 : 1])));
  if (checksum != nullptr) {
    record.insert("installed_checksum", Value::string(*checksum));
  }
  if (const std::string* upstream = output.state.upstream_checksum()) {
    record.insert("upstream_checksum", Value::string(*upstream));
  }
  return record;
}

template <class F>
typename F::Value item_to(const LockedItemV2& item) {
  using Value = typename F::Value;
  Value record = F::record();
  record.insert("source", Value::string(item.source));
  record.insert("kind", Value::string(std::string(types::stored_item_kind(item.kind))));
  // Left out when there is none, instead of being written as an empty string, so that reading
  // gives an item without a version again.
  if (item.version) {
    record.insert("version", Value::string(*item.version));
  }
  record.insert("source_checksum", Value::string(item.source_checksum));
  Value outputs = Value::array();
  for (const OutputRecord& output : item.outputs) {
    outputs.push_back(output_to<F>(output));
  }
  // Inserted even when the list is empty, because `item_reader` requires the key.
  record.insert("outputs", std::move(outputs));
  return record;
}

tomlio::TomlStatus read_subpath(const tomlio::Value& value, std::optional<types::SourceSubpath>& out) {
  std::string text;
  KIVO_TRY_VOID(tomlio::read_value(value, text));
  Result<types::SourceSubpath, types::SubpathError> subpath = types::SourceSubpath::create(text);
  if (!subpath) {
    return tomlio::TomlError::custom(subpath.error().message()).at(value.position());
  }
  out = std::move(subpath).value();
  return {};
}

// This form has no state: its checksum is required, so it cannot express a tombstone.
struct OutputV2Fields {
  std::string target_root;
  std::optional<types::DestPath> dest_path;
  std::string installed_checksum;
};

// Reads into ordered maps, the kind `read_map` fills here, and then moves the records over into
// `ConfigEntries`. `out` changes only once everything has been read.
tomlio::TomlStatus read_config_entries(const tomlio::Value& value, ConfigEntries& out) {
  types::OrderedMap<types::OrderedMap<ConfigEntryRecord>> read;
  KIVO_TRY_VOID(tomlio::read_map(value, read, [](const tomlio::Value& root, types::OrderedMap<ConfigEntryRecord>& entries) {
    return tomlio::read_map(root, entries, read_config_entry);
  }));
  ConfigEntries entries;
  for (auto& [root, inner] : read) {
    // Creates the root even when its table is empty, so a root without entries survives reading.
    std::map<std::string, ConfigEntryRecord>& target = entries[root];
    for (auto& [key, entry] : inner) {
      target.emplace(key, std::move(entry));
    }
  }
  out = std::move(entries);
  return {};
}

tomlio::TomlStatus read_aliases(const tomlio::Value& value, models::AliasTable& out) {
  return tomlio::read_map(value, out, [](const tomlio::Value& alias) {
    return models::visit_raw_alias(alias, models::AliasDocument::Lock);
  });
}

// Like `item_reader`, keeps the name and `read_one` of the first call for each pair of `Doc` and
// `Item`. Only `version` is marked Required, and its number is not compared with `k_lock_version`
// here: the caller chooses the document form by calling `read_lock_document` or
// `read_lock_document_v2`.
template <class Doc, class Item>
const tomlio::RecordReader<Doc>& document_reader(std::string name,
                                                 tomlio::TomlResult<Item> (*read_one)(const tomlio::Value&)) {
  static const auto reader =
      tomlio::RecordReader<Doc>(std::move(name), tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::Refused)
          .field("version", &Doc::version, tomlio::Need::Required)
          .field("dependencies", &Doc::dependencies,
                 [](const tomlio::Value& value, types::OrderedMap<LockedSource>& out) {
                   return tomlio::read_map(value, out, read_locked_source);
                 })
          .field("items", &Doc::items,
                 [read_one](const tomlio::Value& value, types::OrderedMap<Item>& out) {
                   return tomlio::read_map(value, out, read_one);
                 })
          .field("config_entries", &Doc::config_entries, read_config_entries)
          .field("dependency_model_aliases", &Doc::dependency_model_aliases, read_aliases);
  return reader;
}

// Shares the item fields with the current form; only the element reader for `outputs` differs.
tomlio::TomlResult<LockedItemV2Wire> read_locked_item_v2(const tomlio::Value& value) {
  return item_reader<TomlForm, LockedItemV2Wire, OutputRecordV2>("LockedItemV2Wire", read_output_record_v2).read(value);
}

}  // namespace

tomlio::TomlResult<OutputRecord> read_output_record(const tomlio::Value& value) { return read_output<TomlForm>(value); }

tomlio::TomlResult<OutputRecordV2> read_output_record_v2(const tomlio::Value& value) {
  static const auto reader =
      tomlio::RecordReader<OutputV2Fields>("OutputRecordV2", tomlio::UnknownKeys::Ignore,
                                           tomlio::ArrayForm::ExtraRefused)
          .field("target_root", &OutputV2Fields::target_root, tomlio::Need::Required)
          .field("dest_path", &OutputV2Fields::dest_path, read_dest_path<TomlForm>, tomlio::Need::Required)
          .field("installed_checksum", &OutputV2Fields::installed_checksum, tomlio::Need::Required);
  KIVO_TRY(OutputV2Fields fields, reader.read(value));
  return OutputRecordV2{std::move(fields.target_root), std::move(*fields.dest_path),
                        std::move(fields.installed_checksum)};
}

// No field is marked Required and their combination is not checked, so a table with neither `url`
// nor `path` also reads. Code that needs one of them has to test for it.
tomlio::TomlResult<LockedSource> read_locked_source(const tomlio::Value& value) {
  static const auto reader =
      tomlio::RecordReader<LockedSource>("LockedSource", tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::ExtraRefused)
          .field("url", &LockedSource::url)
          .field("path", &LockedSource::path)
          .field("subpath", &LockedSource::subpath, read_subpath)
          .field("version", &LockedSource::version)
          .field("commit", &LockedSource::commit);
  return reader.read(value);
}

tomlio::TomlResult<LockedItemV2> read_locked_item(const tomlio::Value& value) { return read_item<TomlForm>(value); }

// An empty table is a valid entry; it is what `config_entries_to_toml` writes for a record without
// `emitted_json`.
tomlio::TomlResult<ConfigEntryRecord> read_config_entry(const tomlio::Value& value) {
  static const auto reader = tomlio::RecordReader<ConfigEntryRecord>("ConfigEntryRecord", tomlio::UnknownKeys::Ignore,
                                                                     tomlio::ArrayForm::ExtraRefused)
                                 .field("emitted_json", &ConfigEntryRecord::emitted_json);
  return reader.read(value);
}

tomlio::TomlResult<LockFile> read_lock_document(const tomlio::Value& document) {
  return document_reader<LockFile, LockedItemV2>("LockFileWire", read_locked_item).read(document);
}

tomlio::TomlResult<LockFileV2Wire> read_lock_document_v2(const tomlio::Value& document) {
  return document_reader<LockFileV2Wire, LockedItemV2Wire>("LockFileV2Wire", read_locked_item_v2).read(document);
}

tomlio::Value output_record_to_toml(const OutputRecord& output) { return output_to<TomlForm>(output); }

tomlio::Value locked_item_to_toml(const LockedItemV2& item) { return item_to<TomlForm>(item); }

// Keeps the order of the map it is given; `lock_document` sorts before calling. Absent fields are
// omitted, so a source with just `path` and `commit` becomes a table of two keys.
tomlio::Value dependencies_to_toml(const types::OrderedMap<LockedSource>& sources) {
  using tomlio::Value;
  Value dependencies = Value::table();
  for (const auto& [name, source] : sources) {
    Value table = Value::table();
    auto text = [&table](const char* key, const std::optional<std::string>& field) {
      if (field) {
        table.insert(key, Value::string(*field));
      }
    };
    text("url", source.url);
    text("path", source.path);
    if (source.subpath) {
      table.insert("subpath", Value::string(source.subpath->str()));
    }
    text("version", source.version);
    text("commit", source.commit);
    dependencies.insert(name, std::move(table));
  }
  return dependencies;
}

tomlio::Value config_entries_to_toml(const ConfigEntries& config_entries) {
  using tomlio::Value;
  Value roots = Value::table();
  for (const auto& [root, entries] : config_entries) {
    Value owned = Value::table();
    for (const auto& [key, entry] : entries) {
      // Inserted even when it stays empty, since the key alone records that the entry exists.
      Value table = Value::table();
      if (entry.emitted_json) {
        table.insert("emitted_json", Value::string(*entry.emitted_json));
      }
      owned.insert(key, std::move(table));
    }
    roots.insert(root, std::move(owned));
  }
  return roots;
}

// Sorts dependencies, items and aliases by key, so the order in which a sync added them does not
// show in the document. `lock` is const and keeps its own order.
tomlio::Value lock_document(const LockFile& lock) {
  using tomlio::Value;
  Value document = Value::table();
  // Writes the constant and not the version held in `lock`, because the records below are built in
  // the current form whatever was read before.
  document.insert("version", Value::integer(k_lock_version));
  types::OrderedMap<LockedSource> dependencies = lock.dependencies;
  dependencies.sort_by_key();
  document.insert("dependencies", dependencies_to_toml(dependencies));
  // Sorts pointers to the entries, which spares a copy of every item with its outputs. Keys
  // compare byte by byte, so "b", "a", "B" come out as "B", "a", "b".
  std::vector<const std::pair<std::string, LockedItemV2>*> sorted;
  for (const auto& entry : lock.items.entries()) {
    sorted.push_back(&entry);
  }
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Value items = Value::table();
  for (const auto* entry : sorted) {
    items.insert(entry->first, locked_item_to_toml(entry->second));
  }
  document.insert("items", std::move(items));
  // The one section that is dropped when empty; dependencies, items and aliases are written
  // regardless.
  if (!lock.config_entries.empty()) {
    document.insert("config_entries", config_entries_to_toml(lock.config_entries));
  }
  models::AliasTable aliases = lock.dependency_model_aliases;
  aliases.sort_by_key();
  document.insert("dependency_model_aliases", models::write_alias_table(aliases));
  return document;
}

// A numeric state does not survive a round trip: `1` reads as a tombstone, and
// `output_record_to_json` writes it back as "pending-deletion".
jsonio::JsonResult<OutputRecord> output_record_from_json(const jsonio::Value& value) {
  return read_output<JsonForm>(value);
}

jsonio::JsonResult<LockedItemV2> locked_item_from_json(const jsonio::Value& value) { return read_item<JsonForm>(value); }

jsonio::Value output_record_to_json(const OutputRecord& output) { return output_to<JsonForm>(output); }

jsonio::Value locked_item_to_json(const LockedItemV2& item) { return item_to<JsonForm>(item); }

}  // namespace kivo::lock
